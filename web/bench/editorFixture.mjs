// The benchmarks' note: about 5,000 lines of prose, tables, inline and
// display math and fenced code, repeated in sections; and the in-page probe
// that times keystrokes and preview renders.

export function benchNote(lines = 5000) {
  const section = (i) => [
    `## 第 ${i} 节：测量与记录`,
    "",
    `这是第 ${i} 段正文，含有 **加粗**、*斜体*、\`行内代码\` 与链接 [示例](https://example.invalid/${i})。`,
    `行内公式 $a_${i}^2 + b^2 = c^2$ 与 $\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$ 出现在句中。`,
    "",
    "$$",
    `\\int_0^{${i}} e^{-x^2}\\,dx \\approx \\sqrt{\\pi}/2`,
    "$$",
    "",
    "| 列 A | 列 B | 列 C |",
    "|---|---|---|",
    `| ${i} | 值 ${i * 2} | 备注 |`,
    `| ${i + 1} | 值 ${i * 3} | 备注 |`,
    "",
    "```ts",
    `export function f${i}(x: number): number {`,
    "  return x * 2; // comment",
    "}",
    "```",
    "",
    `- [ ] 任务 ${i}`,
    `- [x] 完成 ${i}`,
    "",
  ];
  const out = [];
  for (let i = 1; out.length < lines; i++) out.push(...section(i));
  return out.slice(0, lines).join("\n");
}

/** A note of about `bytes` bytes of plain paragraphs. */
export function largeNote(bytes) {
  const para = "这是一段很长的笔记正文，用来测试大文件。The quick brown fox jumps over the lazy dog. ";
  const out = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = `${i}. ${para.repeat(4)}\n\n`;
    out.push(line);
    size += Buffer.byteLength(line);
  }
  return out.join("");
}

export function tableNote(rows) {
  const out = ["| # | 名称 | 值 |", "|---|---|---|"];
  for (let i = 0; i < rows; i++) out.push(`| ${i} | 行 ${i} | ${i * 7} |`);
  return out.join("\n");
}

// Installed in the page: for each keydown in the editor, the time until the
// frame after it was drawn (a message posted from that frame's animation
// callback runs once the frame is painted), and for each change of the
// preview's body, when it happened.
export const PROBE = `(() => {
  window.__keys = [];
  if (window.__probe) return;
  window.__probe = true;
  window.__previewChanges = [];
  const content = document.querySelector(".cm-content");
  content.addEventListener("keydown", (e) => {
    const start = performance.now();
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => window.__keys.push(performance.now() - start);
      ch.port2.postMessage(0);
    });
  }, true);
  new MutationObserver(() => window.__previewChanges.push(performance.now()))
    .observe(document.querySelector(".prose-qx"), { childList: true, subtree: true, characterData: true });
})()`;

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};
export const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

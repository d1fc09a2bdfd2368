// Shared by the tree benchmarks in Chromium (web/bench/tree.mjs) and in the
// real application (bench/tree): the notes folders they open, and the code
// that runs inside the page to time the clicks and the frames.
export const BIG = 10_000;
export const DEPTH = 100;

/** "库/万" holds BIG notes in one level; it is closed at first (below the top level). */
export function bigFolderPaths() {
  const paths = ["库/万/", "库/说明.md"];
  for (let i = 1; i <= BIG; i++) paths.push(`库/万/笔记 ${i}.md`);
  return paths;
}

/** "库/d1/d2/…/d100/底.md". */
export function deepPaths() {
  const parts = [];
  for (let i = 1; i <= DEPTH; i++) parts.push(`d${i}`);
  return [`库/${parts.join("/")}/底.md`];
}

export function summary(label, xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  const med = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  const f = (x) => x.toFixed(1);
  return `${label.padEnd(72)} median ${f(med)}  p90 ${f(at(0.9))}  max ${f(s[s.length - 1])}  (n=${s.length})`;
}

// Runs in the page (passed to evaluate / execute): installs window.__bench.
export function measureInPage() {
  const rowSel = (p) => `[data-tree-list] [data-path="${p}"]`;
  // The frame holding a change is painted right after the animation frame callbacks run.
  const frames = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // Resolves once `done()` holds after a DOM change, and a frame has been painted.
  const when = (done) =>
    new Promise((resolve) => {
      if (done()) return frames().then(resolve);
      const obs = new MutationObserver(() => {
        if (!done()) return;
        obs.disconnect();
        frames().then(resolve);
      });
      obs.observe(document.querySelector("[data-tree-list]"), { childList: true, subtree: true });
    });
  const chevron = (p) => document.querySelector(`${rowSel(p)} button`);
  // A refresh replaces the root level, so the rows below the top level are made anew, closed.
  const refreshed = async (row) => {
    const old = chevron(row);
    document.querySelector('[aria-label="刷新文件树"]').click();
    await when(() => {
      const now = chevron(row);
      return !!now && now !== old && now.getAttribute("aria-label") === "展开文件夹";
    });
  };
  let recording = null;
  window.__bench = {
    // Closed again by a refresh (deeper rows are made anew), so every open lists the level.
    async openBig() {
      await refreshed("库/万");
      const t0 = performance.now();
      chevron("库/万").click();
      // Drawn once the list area is filled with the folder's notes down to its bottom edge.
      const list = document.querySelector("[data-tree-list]").getBoundingClientRect();
      await when(
        () => !!document.elementFromPoint(list.x + list.width / 2, list.bottom - 4)?.closest('[data-path^="库/万/"]'),
      );
      return performance.now() - t0;
    },
    async openDeep() {
      await refreshed("库/d1");
      const perLevel = [];
      const start = performance.now();
      let path = "库/d1";
      for (let i = 2; i <= 101; i++) {
        const next = i === 101 ? `${path}/底.md` : `${path}/d${i}`;
        const t0 = performance.now();
        chevron(path).click();
        await when(() => !!document.querySelector(rowSel(next)));
        perLevel.push(performance.now() - t0);
        path = next;
      }
      return { perLevel, total: performance.now() - start };
    },
    startFrames() {
      const list = document.querySelector("[data-tree-list]");
      recording = { intervals: [], last: null, from: list.scrollTop, list, on: true };
      const tick = (t) => {
        if (!recording?.on) return;
        if (recording.last !== null) recording.intervals.push(t - recording.last);
        recording.last = t;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    },
    stopFrames() {
      recording.on = false;
      return { intervals: recording.intervals, scrolled: Math.round(recording.list.scrollTop - recording.from) };
    },
  };
}

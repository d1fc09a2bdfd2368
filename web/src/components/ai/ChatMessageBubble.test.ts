import { describe, expect, it } from "vitest";
import { answerBlocks, blockChars } from "./ChatMessageBubble";

describe("answerBlocks", () => {
  const line = (i: number) => `line ${i} ${"x".repeat(50)}\n`;
  const long = Array.from({ length: 2000 }, (_, i) => line(i)).join("");

  it("cuts a long answer after line feeds into blocks that join back to it", () => {
    const blocks = answerBlocks(long);
    expect(blocks.length).toBeGreaterThan(10);
    expect(blocks.join("")).toBe(long);
    for (const block of blocks.slice(0, -1)) {
      expect(block.endsWith("\n")).toBe(true);
      expect(block.length).toBeGreaterThanOrEqual(blockChars);
    }
  });

  it("keeps every finished block as the answer grows, so only the last one changes", () => {
    const early = answerBlocks(long.slice(0, 100_000));
    const later = answerBlocks(long.slice(0, 100_007));
    expect(later.slice(0, early.length - 1)).toEqual(early.slice(0, -1));
  });

  it.each([
    ["a short answer", "short\nanswer"],
    ["a long answer without line feeds", "y".repeat(3 * blockChars)],
    ["an empty answer", ""],
  ])("leaves %s whole", (_, text) => {
    expect(answerBlocks(text)).toEqual([text]);
  });
});

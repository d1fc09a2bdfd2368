import { describe, expect, it } from "vitest";
import { PreviewRenderer, type Rendered } from "./previewRenderer";
import type { RenderRequest } from "./blockTypes";

// A worker that answers when told, and a schedule run by hand: the frame
// after which a text is sent.
function setUp() {
  const posted: string[] = [];
  const shown: Rendered[] = [];
  let queued: (() => void)[] = [];
  const worker = {
    onmessage: null as ((e: MessageEvent) => void) | null,
    onerror: null,
    postMessage: (m: unknown) => void posted.push((m as RenderRequest).text),
    terminate() {},
  };
  const renderer = new PreviewRenderer(
    (r) => shown.push(r),
    () => worker,
    (run) => void queued.push(run),
  );
  let seq = 0;
  return {
    renderer,
    posted,
    shown,
    frame() {
      const runs = queued;
      queued = [];
      for (const run of runs) run();
    },
    answer: () =>
      worker.onmessage!({ data: { seq: ++seq, root: seq, blocks: [{ id: seq, leaf: [] }] } } as MessageEvent),
  };
}

describe("preview renderer", () => {
  it("sends after the frame, one render at a time, always the newest text", () => {
    const t = setUp();
    t.renderer.render("a");
    t.renderer.render("ab");
    expect(t.posted).toEqual([]);
    t.frame();
    expect(t.posted).toEqual(["ab"]);
    // Keys typed while the worker renders: only the newest goes out, once
    // the answer is in and the next frame is painted.
    t.renderer.render("abc");
    t.renderer.render("abcd");
    t.frame();
    expect(t.posted).toEqual(["ab"]);
    t.answer();
    t.renderer.render("abcde");
    t.frame();
    expect(t.posted).toEqual(["ab", "abcde"]);
    t.answer();
    t.frame();
    expect(t.posted).toEqual(["ab", "abcde"]);
    expect(t.shown).toHaveLength(2);
    // Idle again: the next text goes out after the next frame.
    t.renderer.render("abcdef");
    t.frame();
    expect(t.posted.at(-1)).toBe("abcdef");
  });

  it("sends nothing once disposed", () => {
    const t = setUp();
    t.renderer.render("a");
    t.renderer.dispose();
    t.frame();
    expect(t.posted).toEqual([]);
  });
});

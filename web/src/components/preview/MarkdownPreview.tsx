// The right-hand pane: the open note rendered as HTML while the user types.
// The whole text goes through the pipeline on every change, in the preview's
// worker, so typing never waits for a render; the page builds elements only
// for the blocks an answer changed, in a transition that a keystroke
// interrupts. While a render runs only the newest change waits, and it is
// rendered once the worker is free and a frame is painted: every text the
// editor settles on is shown, none is waited out.
// KaTeX's style sheet and one light highlight theme, then the preview's own
// rules, in this order: the later rules win over the theme's block styles.
import "katex/dist/katex.min.css";
import "highlight.js/styles/github.css";
import "../../styles/prose.css";
import { memo, startTransition, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Eye, PanelRightClose } from "lucide-react";
import { WarningBanner } from "../WarningBanner";
import { PanelToggleButton } from "./PanelToggleButton";
import { BlockView } from "./PreviewBlocks";
import { PreviewRenderer, type Rendered } from "./previewRenderer";
import { handlePreviewClick } from "./linkClicks";
import { followFarBlocks, type FarBlocks } from "./farBlocks";

export const RENDER_FAILED_TEXT = "预览无法显示这篇笔记：";

// A KaTeX face loads only once a formula on screen uses it, and WebKit draws
// the formula's glyphs blank until it has: the faces formulas use most are
// loaded as the workspace starts, before any note is shown (one that fails
// here is asked for again by the formula that uses it).
const KATEX_FACES = [
  "1em KaTeX_Main",
  "bold 1em KaTeX_Main",
  "italic 1em KaTeX_Main",
  "italic 1em KaTeX_Math",
  "italic bold 1em KaTeX_Math",
  "1em KaTeX_AMS",
  "1em KaTeX_Size1",
  "1em KaTeX_Size2",
  "1em KaTeX_Size3",
  "1em KaTeX_Size4",
];
if (typeof document !== "undefined" && document.fonts)
  for (const face of KATEX_FACES) document.fonts.load(face).catch(() => {});

// The preview renders again at every change of the text; its header does not.
const PreviewHeader = memo(function PreviewHeader({ onCollapse }: { onCollapse?: () => void }) {
  return (
    <header className="border-border-subtle bg-app text-fg-secondary flex h-[38px] items-center justify-between border-b px-4 text-[12px]">
      <span className="flex items-center gap-1.5">
        <Eye className="h-3.5 w-3.5" />
        预览
      </span>
      {onCollapse && <PanelToggleButton icon={PanelRightClose} label="收起预览" onClick={onCollapse} />}
    </header>
  );
});

export function MarkdownPreview({ markdown, onCollapse }: { markdown: string; onCollapse?: () => void }) {
  const body = useRef<HTMLDivElement>(null);
  const renderer = useRef<PreviewRenderer | null>(null);
  const [rendered, setRendered] = useState<Rendered | null>(null);
  const far = useRef<FarBlocks | null>(null);

  useEffect(() => {
    const r = new PreviewRenderer((next) => startTransition(() => setRendered(next)));
    renderer.current = r;
    return () => {
      renderer.current = null;
      r.dispose();
    };
  }, []);

  useEffect(() => renderer.current?.render(markdown), [markdown]);

  useLayoutEffect(() => {
    const f = followFarBlocks(body.current!);
    far.current = f;
    return () => {
      far.current = null;
      f.dispose();
    };
  }, []);

  // Before the render is painted: new blocks far from the view are marked
  // before anything lays them out.
  useLayoutEffect(() => far.current?.update(), [rendered]);

  useEffect(() => {
    const el = body.current!;
    const onClick = (e: MouseEvent) => handlePreviewClick(e, el, (target) => far.current?.reveal(target));
    // A middle click would open a new window; it only does nothing here.
    const onAuxClick = (e: MouseEvent) => {
      if ((e.target as Element | null)?.closest?.("a")) e.preventDefault();
    };
    el.addEventListener("click", onClick);
    el.addEventListener("auxclick", onAuxClick);
    return () => {
      el.removeEventListener("click", onClick);
      el.removeEventListener("auxclick", onAuxClick);
    };
  }, []);

  return (
    <section data-resize-panel="" className="bg-surface flex h-full flex-col">
      <PreviewHeader onCollapse={onCollapse} />
      <div
        ref={body}
        className="qx-selectable prose-qx text-fg min-h-0 flex-1 overflow-auto px-5 py-4 text-[13px] leading-7"
      >
        {rendered &&
          ("root" in rendered ? (
            <BlockView block={rendered.root} />
          ) : (
            <WarningBanner className="py-1">{RENDER_FAILED_TEXT + rendered.error}</WarningBanner>
          ))}
      </div>
    </section>
  );
}

// The right-hand pane: the open note rendered as HTML while the user types.
// The whole text runs through the pipeline on every change. That render
// starts only after the frame that shows the change has been painted, so a
// keystroke is drawn by the editor first; the preview then takes the latest
// text, so every change reaches it (none is waited out or dropped).
// KaTeX's style sheet and one light highlight theme, then the preview's own
// rules, in this order: the later rules win over the theme's block styles.
import "katex/dist/katex.min.css";
import "highlight.js/styles/github.css";
import "../../styles/prose.css";
import { memo, startTransition, useEffect, useRef, useState } from "react";
import Markdown from "react-markdown";
import { Eye, PanelRightClose } from "lucide-react";
import { PanelToggleButton } from "./PanelToggleButton";
import { previewOptions } from "./pipeline";
import { handlePreviewClick } from "./linkClicks";

const RenderedMarkdown = memo(function RenderedMarkdown({ markdown }: { markdown: string }) {
  return <Markdown {...previewOptions}>{markdown}</Markdown>;
});

export function MarkdownPreview({ markdown, onCollapse }: { markdown: string; onCollapse?: () => void }) {
  const body = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(markdown);
  const latest = useRef(markdown);
  latest.current = markdown;

  useEffect(() => {
    if (markdown === shown) return;
    // After this frame's paint: an animation callback, then a task.
    requestAnimationFrame(() => setTimeout(() => startTransition(() => setShown(latest.current)), 0));
  }, [markdown, shown]);

  useEffect(() => {
    const el = body.current!;
    const onClick = (e: MouseEvent) => handlePreviewClick(e, el);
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
      <header className="border-border-subtle bg-app text-fg-secondary flex h-[38px] items-center justify-between border-b px-4 text-[12px]">
        <span className="flex items-center gap-1.5">
          <Eye className="h-3.5 w-3.5" />
          预览
        </span>
        {onCollapse && <PanelToggleButton icon={PanelRightClose} label="收起预览" onClick={onCollapse} />}
      </header>
      <div
        ref={body}
        className="qx-selectable prose-qx text-fg min-h-0 flex-1 overflow-auto px-5 py-4 text-[13px] leading-7"
      >
        <RenderedMarkdown markdown={shown} />
      </div>
    </section>
  );
}

import { useRef, type MouseEvent as ReactMouseEvent } from "react";
import { currentWindow, isDesktop } from "../bridge/desktop";
import { cn } from "../lib/cn";

// The attribute the shell's injected drag handling looks for on the pressed element.
export const DRAG_REGION_ATTR = "data-quorvex-drag-region";
const DRAG = DRAG_REGION_ATTR;

// A press counts as on the drag region unless it is inside an element that
// opts out with the attribute value "false".
function onDragRegion(target: EventTarget | null): boolean {
  const node = target as Node | null;
  const el = node && node.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element | null);
  if (!el || typeof el.closest !== "function") return false;
  return el.closest(`[${DRAG}="false"]`) === null;
}

function toggleMaximize() {
  currentWindow.toggleMaximize().catch(() => {});
}

export function TitleBar({ title = "My Notes" }: { title?: string }) {
  const desktop = isDesktop();
  const handled = useRef(false);

  // Caught before the shell's own drag handling sees the second press of a
  // double click, so one double click toggles exactly once.
  const onMouseDownCapture = (e: ReactMouseEvent) => {
    if (e.button !== 0 || e.detail !== 2 || !isDesktop() || !onDragRegion(e.target)) return;
    e.preventDefault();
    e.stopPropagation();
    e.nativeEvent.stopImmediatePropagation();
    handled.current = true;
    toggleMaximize();
  };
  const onDoubleClick = (e: ReactMouseEvent) => {
    if (!isDesktop() || !onDragRegion(e.target)) return;
    e.preventDefault();
    if (handled.current) {
      handled.current = false;
      return;
    }
    toggleMaximize();
  };

  return (
    <header
      {...{ [DRAG]: "true" }}
      title={desktop ? "双击标题栏可最大化或还原窗口" : undefined}
      onMouseDownCapture={onMouseDownCapture}
      onDoubleClick={onDoubleClick}
      className="flex h-[38px] shrink-0 select-none items-center justify-between rounded-t-[14px] bg-titlebar px-4 under-menu-bar:rounded-t-none"
    >
      <div {...{ [DRAG]: "false" }} className="flex items-center gap-2">
        <WindowDot
          color="bg-[#ff5f57]"
          hover="hover:bg-[#ff5f57]/80"
          glyph="M3 3l6 6M9 3l-6 6"
          glyphColor="#4d0000"
          tooltip="关闭"
          label="关闭窗口"
          enabled={desktop}
          onClick={() => currentWindow.close().catch(() => {})}
        />
        <WindowDot
          color="bg-[#febc2e]"
          hover="hover:bg-[#febc2e]/80"
          glyph="M3 6h6"
          glyphColor="#995700"
          tooltip="最小化"
          label="最小化窗口"
          enabled={desktop}
          onClick={() => currentWindow.minimize().catch(() => {})}
        />
        <span className="size-3 rounded-full bg-[#28c840]" />
      </div>
      <span {...{ [DRAG]: "true" }} className="truncate text-[13px] font-medium text-fg-secondary">
        {title}
      </span>
      <span {...{ [DRAG]: "true" }} aria-hidden="true" className="w-[60px] shrink-0 self-stretch" />
    </header>
  );
}

function WindowDot(props: {
  color: string;
  hover: string;
  glyph: string;
  glyphColor: string;
  tooltip: string;
  label: string;
  enabled: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={props.tooltip}
      aria-label={props.label}
      disabled={!props.enabled}
      onClick={() => {
        if (isDesktop()) props.onClick();
      }}
      className={cn(
        "group flex size-3 items-center justify-center rounded-full transition-colors duration-100",
        props.color,
        // The dot's colour fades on hover, not its glyph.
        props.enabled ? props.hover : "cursor-not-allowed opacity-50",
      )}
    >
      <svg
        viewBox="0 0 12 12"
        className="size-[7px] opacity-0 group-hover:opacity-100"
        fill="none"
        stroke={props.glyphColor}
        strokeWidth={1.5}
        aria-hidden="true"
      >
        <path d={props.glyph} />
      </svg>
    </button>
  );
}

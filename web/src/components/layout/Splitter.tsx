import {
  useEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type CSSProperties,
  type RefObject,
} from "react";
import { cn } from "../../lib/cn";
import { useLatest } from "../../lib/useLatest";

type Axis = "x" | "y";

interface DragProps {
  onResize: (delta: number) => void;
  onResizeEnd?: () => void;
}

// Deltas are taken from the previous mouse position, not the drag's start, so
// once a panel meets a bound, moving back resizes it at once.
function useSplitterDrag(axis: Axis, sign: 1 | -1, { onResize, onResizeEnd }: DragProps) {
  const [dragging, setDragging] = useState(false);
  const handlers = useLatest({ onResize, onResizeEnd });
  const stop = useRef<(() => void) | null>(null);

  useEffect(() => () => stop.current?.(), []);

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    let last = axis === "x" ? e.clientX : e.clientY;
    const body = document.body;
    // WebKit honours only the prefixed form of user-select.
    const saved = {
      cursor: body.style.cursor,
      userSelect: body.style.userSelect,
      webkitUserSelect: body.style.getPropertyValue("-webkit-user-select"),
    };
    body.style.cursor = axis === "x" ? "col-resize" : "row-resize";
    body.style.userSelect = "none";
    body.style.setProperty("-webkit-user-select", "none");
    setDragging(true);

    const onMove = (ev: MouseEvent) => {
      const pos = axis === "x" ? ev.clientX : ev.clientY;
      const delta = (pos - last) * sign;
      last = pos;
      ev.preventDefault();
      handlers.current.onResize(delta);
    };
    const restore = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
      body.style.cursor = saved.cursor;
      body.style.userSelect = saved.userSelect;
      body.style.setProperty("-webkit-user-select", saved.webkitUserSelect);
      stop.current = null;
    };
    const onUp = () => {
      restore();
      setDragging(false);
      handlers.current.onResizeEnd?.();
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
    stop.current = restore;
  };

  return { dragging, onMouseDown };
}

function SplitterLine({
  orientation,
  dragging,
  onMouseDown,
  className,
}: {
  orientation: "vertical" | "horizontal";
  dragging: boolean;
  onMouseDown: (e: ReactMouseEvent) => void;
  className?: string;
}) {
  const vertical = orientation === "vertical";
  return (
    <div
      role="separator"
      aria-orientation={orientation}
      data-dragging={dragging || undefined}
      onMouseDown={onMouseDown}
      className={cn(
        "group relative z-[100] shrink-0 bg-border-subtle hover:bg-primary/60",
        vertical ? "h-full w-px cursor-col-resize" : "h-px w-full cursor-row-resize",
        dragging ? "bg-primary/60" : "transition-colors duration-150",
        className,
      )}
    >
      <span
        className={cn(
          "absolute",
          vertical ? "inset-y-0 -left-[3px] -right-[3px]" : "inset-x-0 -top-[3px] -bottom-[3px]",
        )}
      />
    </div>
  );
}

export function VerticalSplitter({
  onResize,
  onResizeEnd,
  direction = "left",
  className,
}: DragProps & { direction?: "left" | "right"; className?: string }) {
  const drag = useSplitterDrag("x", direction === "left" ? 1 : -1, { onResize, onResizeEnd });
  return <SplitterLine orientation="vertical" className={className} {...drag} />;
}

export function HorizontalSplitter({ onResize, onResizeEnd, className }: DragProps & { className?: string }) {
  const drag = useSplitterDrag("y", -1, { onResize, onResizeEnd });
  return <SplitterLine orientation="horizontal" className={className} {...drag} />;
}

export function ResizePanel({
  children,
  panelRef,
  style,
  className,
}: {
  children?: ReactNode;
  panelRef?: RefObject<HTMLDivElement | null>;
  style?: CSSProperties;
  className?: string;
}) {
  return (
    <div ref={panelRef} style={style} className={className} data-resize-panel="">
      {children}
    </div>
  );
}

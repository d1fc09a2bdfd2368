// Persisted panel sizes and flags. While the mouse moves, sizes go straight
// into the element's style; state, and with it storage, follows once at the
// release, so a drag re-renders nothing.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { getLayoutField, setLayoutField, type LayoutPrefs } from "../../state/storage";

type SizeKey = "fileTree" | "aiPanel" | "outlineHeight";
type FlagKey = "previewCollapsed" | "aiPanelCollapsed" | "outlineOpen";

export interface Bounds {
  min: number;
  max: number;
}

export const clamp = (value: number, { min, max }: Bounds) => Math.max(min, Math.min(max, value));

function storedNumber(key: keyof LayoutPrefs, fallback: number): number {
  const v = getLayoutField(key);
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

const PANEL_HINTS: CSSProperties = { contain: "layout style" };

export function useResizablePanel(
  key: SizeKey,
  defaultSize: number,
  bounds: Bounds,
  dimension: "width" | "height" = "width",
) {
  const [size, setSize] = useState(() => clamp(storedNumber(key, defaultSize), bounds));
  const live = useRef(size);
  const panelRef = useRef<HTMLDivElement>(null);
  const { min, max } = bounds;

  useEffect(() => {
    live.current = size;
    setLayoutField(key, size);
  }, [key, size]);

  useLayoutEffect(() => {
    if (panelRef.current) panelRef.current.style[dimension] = `${size}px`;
  }, [size, dimension]);

  const applyDelta = useCallback(
    (delta: number) => {
      const next = clamp(live.current + delta, { min, max });
      if (next === live.current) return;
      live.current = next;
      if (panelRef.current) panelRef.current.style[dimension] = `${next}px`;
    },
    [min, max, dimension],
  );

  const setWidth = useCallback(
    (value: number) => {
      const next = clamp(value, { min, max });
      live.current = next;
      if (panelRef.current) panelRef.current.style[dimension] = `${next}px`;
      setSize(next);
    },
    [min, max, dimension],
  );

  const syncToState = useCallback(() => setSize(live.current), []);

  const style: CSSProperties =
    dimension === "width"
      ? { width: size, minWidth: min, maxWidth: max, flex: "0 1 auto", willChange: "width", ...PANEL_HINTS }
      : { height: size, minHeight: min, maxHeight: max, flex: "0 1 auto", willChange: "height", ...PANEL_HINTS };

  return { width: size, setWidth, applyDelta, syncToState, panelRef, style };
}

export function usePersistedToggle(key: FlagKey, defaultValue: boolean) {
  const [value, setValue] = useState(() => {
    const v = getLayoutField(key);
    return typeof v === "boolean" ? v : defaultValue;
  });
  useEffect(() => setLayoutField(key, value), [key, value]);
  const toggle = useCallback(() => setValue((v) => !v), []);
  return [value, setValue, toggle] as const;
}

export const EDITOR_PERCENT_BOUNDS: Bounds = { min: 20, max: 80 };
export const EDITOR_PANE_MIN_PX = 280;
const PREVIEW_MIN_PX = 180;

// The editor and preview row keeps room for the editor pane and, while the
// preview shows, a readable preview column: in a narrow window the side
// panels shrink towards their minimum widths instead of covering the note.
export const splitRowMinWidth = (previewCollapsed: boolean): number =>
  previewCollapsed ? EDITOR_PANE_MIN_PX : EDITOR_PANE_MIN_PX + 1 + PREVIEW_MIN_PX;

export function useEditorPreviewSplit() {
  const [percent, setPercentState] = useState(() => clamp(storedNumber("editorPercent", 50), EDITOR_PERCENT_BOUNDS));
  const live = useRef(percent);
  const containerRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<HTMLDivElement>(null);
  const previewRef = useRef<HTMLDivElement>(null);

  const writeWidths = useCallback((p: number) => {
    if (editorRef.current) editorRef.current.style.width = `${p}%`;
    if (previewRef.current) previewRef.current.style.width = `${100 - p}%`;
  }, []);

  useEffect(() => {
    live.current = percent;
    setLayoutField("editorPercent", percent);
  }, [percent]);

  useLayoutEffect(() => writeWidths(percent), [percent, writeWidths]);

  const applyDelta = useCallback(
    (px: number) => {
      const rowWidth = containerRef.current?.getBoundingClientRect().width ?? 0;
      if (!(rowWidth > 0)) return;
      const next = clamp(live.current + (px / rowWidth) * 100, EDITOR_PERCENT_BOUNDS);
      if (next === live.current) return;
      live.current = next;
      writeWidths(next);
    },
    [writeWidths],
  );

  const setPercent = useCallback(
    (value: number) => {
      const next = clamp(value, EDITOR_PERCENT_BOUNDS);
      live.current = next;
      writeWidths(next);
      setPercentState(next);
    },
    [writeWidths],
  );

  const syncToState = useCallback(() => setPercentState(live.current), []);

  const hints: CSSProperties = { minWidth: "20%", maxWidth: "80%", flexShrink: 0, willChange: "width", ...PANEL_HINTS };
  // The editor pane is never narrower than 280 px; a panel narrower than its
  // pane would let the preview cover the pane's right side (text, AI buttons).
  // In a row too narrow for both, the preview gives way.
  return {
    percent,
    setPercent,
    applyDelta,
    syncToState,
    containerRef,
    editorRef,
    previewRef,
    editorStyle: { width: `${percent}%`, ...hints, minWidth: `max(20%, ${EDITOR_PANE_MIN_PX}px)` } as CSSProperties,
    previewStyle: { width: `${100 - percent}%`, ...hints, flexShrink: 1 } as CSSProperties,
  };
}

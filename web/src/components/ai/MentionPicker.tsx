// The list box above the composer while a mention is typed. Rows are picked
// on mouse press, so the text area keeps the focus.
import { useEffect, useRef } from "react";
import { FileText, Hash } from "lucide-react";
import { cn } from "../../lib/cn";
import type { Sigil } from "../../lib/mentions";
import type { PickerItem } from "./pickerRows";

export function MentionPicker({
  sigil,
  rows,
  totalMatches,
  activeIndex,
  onActivate,
  onPick,
}: {
  sigil: Sigil;
  rows: PickerItem[];
  totalMatches: number;
  activeIndex: number;
  onActivate: (index: number) => void;
  onPick: (item: PickerItem) => void;
}) {
  const Icon = sigil === "@" ? FileText : Hash;
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const row = listRef.current?.children[activeIndex];
    row?.scrollIntoView?.({ block: "nearest" });
  }, [activeIndex]);

  return (
    <div
      data-mention-picker={sigil}
      className={cn(
        "absolute -inset-x-px bottom-[calc(100%+1px)] mb-2 flex max-h-[18rem] flex-col overflow-hidden",
        "rounded-xl border border-border-subtle bg-surface shadow-lg",
      )}
    >
      {/* Where the panel is too narrow for both, the key hint goes whole to a line of its own. */}
      <div className="flex shrink-0 flex-wrap items-center gap-x-1.5 gap-y-0.5 px-3 pt-2 pb-1 text-[10.5px] whitespace-nowrap text-fg-muted">
        <span className="flex items-center gap-1.5">
          <Icon className="size-3 shrink-0" />
          <span>{sigil === "@" ? "引用文件" : "引用当前笔记的章节"}</span>
        </span>
        <span className="ml-auto">↑↓ 选择 · ↵ 确认 · Esc 关闭</span>
      </div>
      {rows.length === 0 ? (
        <div className="px-3 pt-1 pb-2.5 text-[12.5px] text-fg-muted">未找到匹配项</div>
      ) : (
        <div
          ref={listRef}
          role="listbox"
          aria-label={sigil === "@" ? "引用文件" : "引用当前笔记的章节"}
          className="min-h-0 overflow-y-auto px-1 pb-1"
        >
          {rows.map((item, index) => (
            <div
              key={item.id}
              role="option"
              aria-selected={index === activeIndex}
              onMouseDown={(e) => {
                e.preventDefault();
                onPick(item);
              }}
              onMouseEnter={() => onActivate(index)}
              className={cn(
                "flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-[12.5px]",
                index === activeIndex ? "bg-primary-soft text-primary-deep" : "text-fg hover:bg-hover",
              )}
            >
              <Icon className="size-3.5 shrink-0 opacity-70" />
              <span className="min-w-0 flex-1 truncate">{item.label}</span>
              <span className="max-w-[50%] shrink-0 truncate text-[10.5px] text-fg-muted">{item.hint}</span>
            </div>
          ))}
        </div>
      )}
      {totalMatches > rows.length && (
        <div className="shrink-0 border-t border-border-subtle px-3 py-1.5 text-[10.5px] text-fg-muted">
          仅显示前 {rows.length} 项，还有 {totalMatches - rows.length} 项；继续输入以缩小范围。
        </div>
      )}
    </div>
  );
}

// The create popover under the tree header's plus button: a choice between a
// note and a folder, then the name form. Drawn over the whole page.
import { createPortal } from "react-dom";
import { useEffect, useRef, type RefObject } from "react";
import { ChevronLeft, FileText, FolderPlus } from "lucide-react";
import type { CreateUi } from "./useTreeActions";

export interface CreatePopoverProps {
  repoPath: string | null;
  createUi: CreateUi;
  popoverPos: { top: number; left: number } | null;
  popoverPanelRef: RefObject<HTMLDivElement | null>;
  pickedFolderActiveMatch: boolean;
  pickedFolderExists: boolean;
  inlineCreateParent: string | null;
  createParentBase: string;
  nameDraft: string;
  createError: string | null;
  createBusy: boolean;
  setNameDraft: (text: string) => void;
  setCreateError: (text: string | null) => void;
  setInlineCreateParent: (dir: string | null) => void;
  setCreateUi: (ui: CreateUi) => void;
  submitCreate: () => void;
}

function LocationLine(p: CreatePopoverProps) {
  const base = p.createParentBase;
  const title = base === "" ? "仓库根目录" : `${base}/`;
  let body;
  if (p.inlineCreateParent !== null)
    body = (
      <>
        <span className="text-fg-faint">右键目标 · </span>
        {p.inlineCreateParent}/
      </>
    );
  else if (p.pickedFolderActiveMatch && p.pickedFolderExists)
    body = (
      <>
        <span className="text-fg-faint">选中文件夹 · </span>
        {base}/
      </>
    );
  else body = base === "" ? "位置：仓库根目录" : `位置：${base}/`;
  return (
    <div title={title} className="truncate px-1 text-[10.5px] text-fg-muted">
      {body}
    </div>
  );
}

export function CreatePopover(props: CreatePopoverProps) {
  const {
    repoPath,
    createUi,
    popoverPos,
    popoverPanelRef,
    setCreateError,
    setInlineCreateParent,
    setCreateUi,
    setNameDraft,
  } = props;
  const field = useRef<HTMLInputElement>(null);
  const firstChoice = useRef<HTMLButtonElement>(null);
  const shown = !!repoPath && createUi !== "closed";
  // The name field, or with the choices the first of them, takes the focus
  // (drawn at the end of the page, the popover is far from the plus button
  // in Tab order). At once, and again after the frame: opened from the
  // context menu, the engine may move the focus off the menu item being
  // removed afterwards.
  useEffect(() => {
    if (!shown) return;
    const focus = () => (createUi === "menu" ? firstChoice : field).current?.focus();
    focus();
    // The pre-filled name is selected, so that what is typed replaces it. Once
    // only: keys typed before the next frame stay.
    if (createUi !== "menu") field.current?.select();
    const frame = requestAnimationFrame(focus);
    return () => cancelAnimationFrame(frame);
  }, [shown, createUi]);
  if (!repoPath || createUi === "closed") return null;

  const choose = (kind: "file" | "dir") => {
    setCreateError(null);
    setInlineCreateParent(null);
    setNameDraft(kind === "file" ? "未命名.md" : "新建文件夹");
    setCreateUi(kind);
  };
  const leave = (ui: CreateUi) => {
    setCreateError(null);
    setInlineCreateParent(null);
    setCreateUi(ui);
  };
  const choice =
    "flex w-full items-center gap-2 rounded-md py-1.5 pr-3 pl-2 text-left text-[12px] text-fg hover:bg-hover";
  const isFile = createUi === "file";

  return createPortal(
    <div
      ref={popoverPanelRef}
      role="dialog"
      aria-label="新建"
      style={popoverPos ? { top: popoverPos.top, left: popoverPos.left } : { top: 0, left: 0, visibility: "hidden" }}
      className="fixed z-[200] w-max max-w-[min(92vw,260px)] rounded-lg border border-border-subtle bg-surface p-1.5 shadow-[0_8px_24px_rgb(31_41_55/0.12)]"
    >
      {createUi === "menu" ? (
        <>
          <button ref={firstChoice} type="button" className={choice} onClick={() => choose("file")}>
            <FileText className="size-3.5 shrink-0 text-fg-muted" aria-hidden />
            新建笔记
          </button>
          <button type="button" className={choice} onClick={() => choose("dir")}>
            <FolderPlus className="size-3.5 shrink-0 text-fg-muted" aria-hidden />
            新建文件夹
          </button>
        </>
      ) : (
        <form
          className="flex flex-col gap-1.5"
          onSubmit={(e) => {
            e.preventDefault();
            props.submitCreate();
          }}
        >
          <button
            type="button"
            onClick={() => leave("menu")}
            className="flex items-center gap-0.5 self-start rounded-md px-1 py-0.5 text-[11px] text-fg-muted hover:bg-hover"
          >
            <ChevronLeft className="size-3.5" aria-hidden />
            返回
          </button>
          <LocationLine {...props} />
          <label className="flex flex-col gap-1 px-1 text-[10.5px] text-fg-muted">
            {isFile ? "文件名" : "文件夹名"}
            <input
              ref={field}
              value={props.nameDraft}
              placeholder={isFile ? "未命名.md" : "新建文件夹"}
              onChange={(e) => setNameDraft(e.target.value)}
              className="rounded-md border border-border-subtle bg-app px-2 py-1.5 text-[12px] text-fg outline-none placeholder:text-fg-faint focus:border-primary"
            />
          </label>
          {props.createError && (
            <div className="px-1 text-[11px] break-words whitespace-normal text-warning">{props.createError}</div>
          )}
          <div className="flex justify-end gap-1.5 pt-0.5">
            <button
              type="button"
              onClick={() => leave("closed")}
              className="rounded-md px-2.5 py-1 text-[11px] text-fg-secondary hover:bg-hover"
            >
              取消
            </button>
            <button
              type="submit"
              disabled={props.createBusy}
              className="rounded-md bg-primary px-2.5 py-1 text-[11px] text-white hover:bg-primary-deep disabled:opacity-50"
            >
              {props.createBusy ? "创建中…" : "创建"}
            </button>
          </div>
        </form>
      )}
    </div>,
    document.body,
  );
}

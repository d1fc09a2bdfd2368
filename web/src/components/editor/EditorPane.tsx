// The middle column: tab strip, breadcrumb, the source editor and the
// formatting bar with the two AI actions. It holds no note state: the text
// comes in as `value` and every change goes out through `onChange`.
import { memo, useImperativeHandle, useMemo, useRef, type ReactNode, type Ref } from "react";
import { useAiContinue } from "../../lib/ai/useAiContinue";
import { useAiFormat } from "../../lib/ai/useAiFormat";
import { useRepoStore } from "../../state/repoStore";
import { useToastStore } from "../../state/toastStore";
import { Breadcrumb } from "./Breadcrumb";
import { CodeMirrorEditor, type EditorHandle } from "./CodeMirrorEditor";
import { EditorTabBar, type PaneTab } from "./EditorTabBar";
import { FormattingToolbar, type FormattingActions } from "./FormattingToolbar";

export const DEFAULT_EMPTY_STATE = "从左侧选择一篇笔记开始编辑";
export const CONTINUE_DROPPED_TEXT = "AI 续写的结果未插入：开始续写的笔记已不在编辑器中";
export const FORMAT_DROPPED_TEXT = "AI 排版的结果未应用：排版期间笔记已被修改或已不在编辑器中";

// The pane renders again at every report of the text; the bars around the
// editor only when what they show changes.
const MemoTabBar = memo(EditorTabBar);
const MemoBreadcrumb = memo(Breadcrumb);
const MemoToolbar = memo(FormattingToolbar);

export interface EditorPaneHandle {
  scrollToLine: (line: number) => void;
  /** Puts text at the cursor, as typed. */
  insert: (text: string) => void;
}

export interface EditorPaneProps {
  value: string;
  /** As `CodeMirrorEditor`'s: changes when the shown note's text was taken anew from disk. */
  textBase?: number;
  onChange: (text: string) => void;
  /** The editor's own edits, each transaction's text; `onChange` takes them when not given. */
  onEdit?: (text: string) => void;
  /**
   * The text now of the open note `id`, or null when none is open: the
   * reformat's result goes to the note it started on, shown or not, unless
   * that note was typed into meanwhile.
   */
  noteText?: (id: string) => string | null;
  tabs: PaneTab[];
  activeTabId: string | null;
  onSelectTab: (id: string) => void;
  onCloseTab: (id: string) => void;
  rightAction?: ReactNode;
  emptyState?: string;
  onCursorChange?: (offset: number) => void;
  ref?: Ref<EditorPaneHandle>;
}

export function EditorPane({
  value,
  textBase,
  onChange,
  onEdit,
  noteText,
  tabs,
  activeTabId,
  onSelectTab,
  onCloseTab,
  rightAction,
  emptyState = DEFAULT_EMPTY_STATE,
  onCursorChange,
  ref,
}: EditorPaneProps) {
  const editor = useRef<EditorHandle>(null);
  const cont = useAiContinue();
  const fmt = useAiFormat();
  const showToast = useToastStore((s) => s.showToast);
  const activeTab = tabs.find((t) => t.id === activeTabId) ?? null;
  // The note shown when an answer arrives, read after the wait.
  const shown = useRef<string | null>(null);
  shown.current = activeTab?.id ?? null;

  useImperativeHandle(
    ref,
    () => ({
      scrollToLine: (line) => editor.current?.scrollToLine(line),
      insert: (text) => editor.current?.insert(text),
    }),
    [],
  );
  // The text as the editor holds it now: `value` is drawn a frame later.
  const currentText = () => editor.current?.text() ?? value;

  const actions = useMemo<FormattingActions>(() => {
    const e = () => editor.current;
    return {
      heading: () => e()?.insert("## "),
      bold: () => e()?.wrapSelection("**", "**"),
      italic: () => e()?.wrapSelection("*", "*"),
      list: () => e()?.insert("- "),
      task: () => e()?.insert("- [ ] "),
      quote: () => e()?.insert("> "),
      link: () => e()?.wrapSelection("[", "](url)"),
      code: () => e()?.wrapCode(),
      table: () => e()?.insertTable(),
    };
  }, []);

  // The note shown now, by folder and path: another folder can hold a note of the same path.
  const shownNote = () => `${useRepoStore.getState().activePath}\0${shown.current}`;
  const busy = cont.isGenerating || fmt.isGenerating;
  // The toolbar's handlers keep their identity and call this render's actions.
  const run = useRef({ format: () => {}, continue: () => {} });

  const runContinue = async () => {
    if (busy || !activeTab) return;
    const startedOn = shownNote();
    const text = await cont.generate(currentText());
    if (!text) return;
    // Never into another note; the answer is dropped, with a word, if its note went away.
    if (shownNote() === startedOn && editor.current) editor.current.append(`\n${text}`);
    else showToast(CONTINUE_DROPPED_TEXT, "info");
  };

  const runFormat = async () => {
    if (busy || !activeTab) return;
    // The change handler of the note the action started on takes the result.
    const applyTo = onChange;
    const startedOn = shownNote();
    const [repo, note] = [useRepoStore.getState().activePath, activeTab.id];
    const sent = currentText();
    const text = await fmt.format(sent);
    if (!text) return;
    // Shown or not, the note must still hold what was sent: keys typed into
    // it meanwhile would be lost under the result. Another folder's note of
    // the same path is not it.
    const now =
      shownNote() === startedOn
        ? currentText()
        : useRepoStore.getState().activePath === repo
          ? (noteText?.(note) ?? null)
          : null;
    if (now === sent) applyTo(text);
    else showToast(FORMAT_DROPPED_TEXT, "info");
  };
  run.current = { format: runFormat, continue: runContinue };
  const [onFormat, onContinue] = useMemo(
    () => [() => void run.current.format(), () => void run.current.continue()],
    [],
  );

  return (
    <div className="flex h-full min-w-[280px] flex-col bg-surface">
      <MemoTabBar
        tabs={tabs}
        activeTabId={activeTabId}
        onSelectTab={onSelectTab}
        onCloseTab={onCloseTab}
        rightAction={rightAction}
      />
      <MemoBreadcrumb path={activeTab?.id ?? null} />
      {activeTab ? (
        <CodeMirrorEditor
          ref={editor}
          value={value}
          onChange={onEdit ?? onChange}
          onCursorChange={onCursorChange}
          docId={activeTab.id}
          base={textBase}
          className="flex-1"
        />
      ) : (
        <div className="flex min-h-0 flex-1 items-center justify-center text-[12.5px] text-fg-muted">{emptyState}</div>
      )}
      <MemoToolbar
        actions={actions}
        disabled={!activeTab}
        formatting={fmt.isGenerating}
        continuing={cont.isGenerating}
        onFormat={onFormat}
        onContinue={onContinue}
      />
    </div>
  );
}

// The AI settings dialog: endpoint, model and system prompt go to page
// storage and the settings store; the API key goes only to the credential
// store. The stored key is never read into the dialog beyond "is there one",
// and the typed key leaves the input as soon as it is stored.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Eye, EyeOff, LoaderCircle, MessageSquare, X } from "lucide-react";
import { cn } from "../../lib/cn";
import { errorText } from "../../lib/errorText";
import { isInputMethodKey } from "../../lib/inputMethodKey";
import { useLatest } from "../../lib/useLatest";
import { useAiSettingsStore } from "../../state/aiSettingsStore";
import { clearAiApiKey, readAiApiKey, storeAiApiKey } from "../../state/secrets";
import { DEFAULT_AI_SETTINGS, loadAiSettings, saveAiSettings } from "../../state/storage";
import { SettingsField } from "./SettingsField";

const INPUT = cn(
  "w-full rounded-lg border border-border-subtle bg-surface px-2.5 py-1.5 text-[12.5px] text-fg outline-none",
  "placeholder:text-fg-faint focus:border-primary/50",
);
const STORED_KEY_PLACEHOLDER = "•".repeat(10);

export function AiSettingsDialog({ onClose }: { onClose: () => void }) {
  const [endpointUrl, setEndpointUrl] = useState("");
  const [modelId, setModelId] = useState("");
  const [systemPrompt, setSystemPrompt] = useState("");
  const [keyInput, setKeyInput] = useState("");
  const [showKey, setShowKey] = useState(false);
  const [hasKey, setHasKey] = useState(false);
  const [busy, setBusy] = useState(true);
  const [status, setStatus] = useState<string | null>(null);

  // Filled afresh each time the dialog opens (it is mounted per opening).
  useEffect(() => {
    let live = true;
    const stored = loadAiSettings();
    setEndpointUrl(stored.endpointUrl);
    setModelId(stored.modelId);
    setSystemPrompt(stored.systemPrompt);
    readAiApiKey()
      .then(
        (key) => live && setHasKey(key !== ""),
        (e: unknown) => live && setStatus(errorText(e)),
      )
      .finally(() => live && setBusy(false));
    return () => {
      live = false;
    };
  }, []);

  // Modal: the dialog takes the keyboard focus when it opens, Tab and Shift+Tab
  // stay inside it, and the focus goes back where it was when it closes.
  const dialogRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const opener = document.activeElement;
    dialogRef.current?.querySelector<HTMLElement>("#ai-endpoint")?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, []);
  // Escape closes it wherever the focus is (the backdrop too), and goes no further:
  // what lies under a modal dialog does not take the key.
  const close = useLatest(onClose);
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || isInputMethodKey(e)) return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [close]);
  const keepFocusInside = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || !dialogRef.current) return;
    const stops = [...dialogRef.current.querySelectorAll<HTMLElement>("button:not(:disabled), input, textarea")];
    const [first, last] = [stops[0], stops[stops.length - 1]];
    const at = document.activeElement;
    const next = e.shiftKey
      ? at === first || !dialogRef.current.contains(at)
        ? last
        : null
      : at === last
        ? first
        : null;
    if (!next) return;
    e.preventDefault();
    next.focus();
  };

  const save = async () => {
    setBusy(true);
    try {
      const values = { endpointUrl: endpointUrl.trim(), modelId: modelId.trim(), systemPrompt: systemPrompt.trim() };
      saveAiSettings(values);
      const key = keyInput.trim();
      if (key !== "") {
        await storeAiApiKey(key);
        setHasKey(true);
        setKeyInput("");
      }
      const store = useAiSettingsStore.getState();
      store.setEndpoint(values.endpointUrl);
      store.setModel(values.modelId);
      store.setSystemPrompt(values.systemPrompt);
      setStatus("设置已保存");
    } catch (e) {
      setStatus(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const clearKey = async () => {
    setBusy(true);
    try {
      await clearAiApiKey();
      setHasKey(false);
      setStatus("API Key 已移除");
    } catch (e) {
      setStatus(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return createPortal(
    <div className="fixed inset-0 z-[1000] flex items-center justify-center bg-black/30">
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        onKeyDown={keepFocusInside}
        aria-labelledby="ai-settings-title"
        className="flex w-[420px] max-w-[calc(100vw-2rem)] flex-col rounded-xl bg-surface shadow-2xl"
      >
        <div className="flex h-12 shrink-0 items-center gap-2 border-b border-border-subtle px-4">
          <MessageSquare className="size-4 text-accent-violet" />
          <h2 id="ai-settings-title" className="m-0 flex-1 text-[13px] font-medium text-fg">
            AI 设置
          </h2>
          <button
            type="button"
            title="关闭"
            aria-label="关闭"
            onClick={onClose}
            className="flex size-7 items-center justify-center rounded-md text-fg-muted hover:bg-hover hover:text-fg-secondary"
          >
            <X className="size-4" />
          </button>
        </div>

        <div className="flex flex-col gap-3.5 px-4 py-4">
          <SettingsField label="端点 URL" htmlFor="ai-endpoint">
            <input
              id="ai-endpoint"
              className={INPUT}
              value={endpointUrl}
              placeholder={DEFAULT_AI_SETTINGS.endpointUrl}
              spellCheck={false}
              onChange={(e) => setEndpointUrl(e.target.value)}
            />
          </SettingsField>
          <SettingsField label="模型" htmlFor="ai-model">
            <input
              id="ai-model"
              className={INPUT}
              value={modelId}
              placeholder="gpt-4o-mini"
              spellCheck={false}
              onChange={(e) => setModelId(e.target.value)}
            />
          </SettingsField>
          <SettingsField label={hasKey ? "API Key（已存储，留空表示不修改）" : "API Key"} htmlFor="ai-key">
            <div className="relative">
              <input
                id="ai-key"
                className={cn(INPUT, "pr-9")}
                type={showKey ? "text" : "password"}
                value={keyInput}
                placeholder={hasKey ? STORED_KEY_PLACEHOLDER : "sk-..."}
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => setKeyInput(e.target.value)}
              />
              <button
                type="button"
                title={showKey ? "隐藏密钥" : "显示密钥"}
                aria-label={showKey ? "隐藏密钥" : "显示密钥"}
                onClick={() => setShowKey((v) => !v)}
                className="absolute inset-y-0 right-1 my-auto flex size-7 items-center justify-center rounded-md text-fg-muted hover:text-fg-secondary"
              >
                {showKey ? <EyeOff className="size-3.5" /> : <Eye className="size-3.5" />}
              </button>
            </div>
          </SettingsField>
          <SettingsField label="系统提示词（可选）" htmlFor="ai-system-prompt">
            <textarea
              id="ai-system-prompt"
              rows={3}
              className={cn(INPUT, "resize-none leading-5")}
              value={systemPrompt}
              placeholder="自定义 AI 的行为和角色，例如：你是一个专业的技术文档写作助手..."
              onChange={(e) => setSystemPrompt(e.target.value)}
            />
          </SettingsField>
          {status !== null && (
            <div role="status" className="text-[11px] text-fg-muted">
              {status}
            </div>
          )}
        </div>

        <div className="flex shrink-0 items-center gap-2 border-t border-border-subtle px-4 py-3">
          <button
            type="button"
            disabled={!hasKey || busy}
            onClick={clearKey}
            className={cn(
              "text-[12px] text-warning hover:text-warning/80",
              (!hasKey || busy) && "cursor-not-allowed text-fg-faint hover:text-fg-faint",
            )}
          >
            清除已保存的 Key
          </button>
          <div className="ml-auto flex items-center gap-2">
            <button
              type="button"
              onClick={onClose}
              className="rounded-lg px-3 py-1.5 text-[12px] text-fg-secondary hover:bg-hover"
            >
              取消
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={save}
              className={cn(
                "flex items-center gap-1.5 rounded-lg bg-primary px-3 py-1.5 text-[12px] font-medium text-white hover:bg-primary-deep",
                busy && "cursor-not-allowed opacity-60 hover:bg-primary",
              )}
            >
              {busy && <LoaderCircle className="size-3.5 animate-spin" />}
              保存
            </button>
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}

import { useEffect, useRef } from "react";
import { Search, X } from "lucide-react";
import { isDesktop, searchNotes } from "../../bridge/desktop";
import { cn } from "../../lib/cn";
import { shortcutLabel, useWindowShortcut } from "../../lib/shortcut";
import { useRepoStore } from "../../state/repoStore";
import { useSearchStore } from "../../state/searchStore";
import { openRepositoryFolder } from "./openRepositoryFolder";
import { useOpenDirectoryMenu } from "./openDirectoryMenu";

export const SEARCH_DEBOUNCE_MS = 500;
export const SEARCH_MIN_CHARS = 2;

export function HeaderSearch() {
  const repoPath = useRepoStore((s) => s.activePath);
  const query = useSearchStore((s) => s.query);
  const isSearching = useSearchStore((s) => s.isSearching);
  const setQuery = useSearchStore((s) => s.setQuery);
  const clearSearch = useSearchStore((s) => s.clearSearch);
  const input = useRef<HTMLInputElement>(null);

  useWindowShortcut("k", () => input.current?.focus());

  useEffect(() => {
    const q = query.trim();
    const { setIsSearching, setMatchedPaths } = useSearchStore.getState();
    if (q.length < SEARCH_MIN_CHARS) setMatchedPaths(new Set());
    if (!repoPath || !isDesktop() || q.length < SEARCH_MIN_CHARS) {
      setIsSearching(false);
      return;
    }
    setIsSearching(true);
    let live = true;
    const timer = setTimeout(() => {
      searchNotes(repoPath, q)
        .then(
          (hits) => live && setMatchedPaths(new Set(hits.map((h) => h.path))),
          () => live && setMatchedPaths(new Set()),
        )
        .finally(() => live && setIsSearching(false));
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [repoPath, query]);

  useOpenDirectoryMenu(() => void openRepositoryFolder());

  return (
    <label
      className={cn(
        "flex h-[34px] w-[340px] shrink-0 items-center gap-2 rounded-lg border border-border-subtle bg-surface px-3 text-fg-muted",
        query !== "" && "border-primary/50",
        "focus-within:border-primary",
      )}
    >
      <Search className={cn("size-[0.875rem] shrink-0", isSearching && "animate-pulse")} />
      <input
        ref={input}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        placeholder="搜索笔记（至少2个字符）…"
        aria-label="搜索笔记"
        className="min-w-0 flex-1 bg-transparent text-[12.5px] text-fg outline-none placeholder:text-fg-muted"
      />
      {query !== "" ? (
        <button
          type="button"
          aria-label="清除搜索"
          title="清除搜索"
          onClick={clearSearch}
          className="rounded p-0.5 hover:bg-hover"
        >
          <X className="size-3.5" />
        </button>
      ) : (
        <kbd className="shrink-0 whitespace-nowrap rounded bg-subtle px-1.5 text-[10px]">{shortcutLabel("k")}</kbd>
      )}
    </label>
  );
}

// The listed tree of one repository: the root level, refreshed whenever the
// repository changes, and each folder listed when a row asks for it. Every
// listing lands on the latest tree by path, so they may finish in any order;
// a listing started for another repository is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/errorText";
import { useLatest } from "../../lib/useLatest";
import { loadTreeLevel, updateDirNode, type TreeNode } from "./treeModel";

interface TreeState {
  nodes: TreeNode[] | null;
  /** The repository the shown nodes were listed from. */
  owner: string | null;
  loading: boolean;
  error: string | null;
}

export function useNoteTree(repoPath: string | null) {
  const [state, setState] = useState<TreeState>({ nodes: null, owner: null, loading: false, error: null });
  // The latest state, read by listings as they start and finish.
  const latest = useRef(state);
  const repo = useLatest(repoPath);
  const rootRun = useRef(0);

  const apply = useCallback((change: (s: TreeState) => TreeState) => {
    latest.current = change(latest.current);
    setState(latest.current);
  }, []);

  const refresh = useCallback(async () => {
    const path = repo.current;
    const run = ++rootRun.current;
    if (!path) {
      apply((s) => ({ ...s, nodes: null, owner: null, error: null, loading: false }));
      return;
    }
    apply((s) => ({ ...s, loading: true, error: null }));
    let nodes: TreeNode[];
    let error: string | null = null;
    try {
      nodes = await loadTreeLevel(path);
    } catch (e) {
      nodes = [];
      error = errorText(e);
    }
    // A newer root listing (or another repository) has taken over.
    if (run !== rootRun.current || repo.current !== path) return;
    apply((s) => ({ ...s, nodes, owner: path, error, loading: false }));
  }, [apply, repo]);

  const expand = useCallback(
    async (dir: string) => {
      const path = repo.current;
      // Until a new repository's root arrives, the rows shown are the old one's.
      if (!path || !latest.current.nodes || latest.current.owner !== path) return;
      let asked = false;
      apply((s) => ({
        ...s,
        nodes: updateDirNode(s.nodes ?? [], dir, (d) => {
          if (d.loading) return d;
          asked = true;
          return { ...d, loading: true };
        }),
      }));
      if (!asked) return; // not in the tree, or already being listed
      let children: TreeNode[];
      let error: string | null = null;
      try {
        children = await loadTreeLevel(path, dir);
      } catch (e) {
        children = [];
        error = errorText(e);
      }
      if (repo.current !== path) return;
      apply((s) => ({
        ...s,
        error: error ?? s.error,
        nodes: s.nodes && updateDirNode(s.nodes, dir, (d) => ({ ...d, children, loading: false })),
      }));
    },
    [apply, repo],
  );

  useEffect(() => {
    void refresh();
  }, [repoPath, refresh]);

  return { nodes: state.nodes, loading: state.loading, error: state.error, refresh, expand };
}

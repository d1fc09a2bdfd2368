// A stand-in for the shell's bridge with a small notes folder in memory, for
// the tree's browser cases and benchmarks: the notes commands act on it as
// the back end would (byte order, refusals), message boxes answer "Ok", and
// every invocation is recorded in window.__calls.
export const REPO = "/home/u/notes";

/** `paths`: folders end in "/"; `notes`: text of notes by path (others are empty). */
export function treeShell(paths, { notes = {} } = {}) {
  return {
    content: `(() => {
      const REPO = ${JSON.stringify(REPO)};
      localStorage.setItem("quorvex.repo", JSON.stringify({ state: { activePath: REPO, recents: [] }, version: 1 }));
      const dirs = new Set([""]);
      const files = new Map();
      const addParents = (p) => { for (let i = p.indexOf("/"); i > 0; i = p.indexOf("/", i + 1)) dirs.add(p.slice(0, i)); };
      for (const p of ${JSON.stringify(paths)}) {
        if (p.endsWith("/")) { dirs.add(p.slice(0, -1)); addParents(p.slice(0, -1)); }
        else { files.set(p, ""); addParents(p); }
      }
      for (const [p, text] of Object.entries(${JSON.stringify(notes)})) files.set(p, text);
      const parent = (p) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
      const exists = (p) => dirs.has(p) || files.has(p);
      // Code-unit order: the back end's byte order for every name used here (no surrogate pairs).
      const bytes = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
      const fail = (text) => Promise.reject(text);
      const commands = {
        list_notes({ sub }) {
          const at = sub ?? "";
          if (!dirs.has(at)) return fail("io: No such file or directory (os error 2)");
          const entry = (p, is_dir) => ({ path: p, name: p.slice(p.lastIndexOf("/") + 1), is_dir });
          const level = [...[...dirs].filter((d) => d !== "" && parent(d) === at).map((d) => entry(d, true)),
                         ...[...files.keys()].filter((f) => parent(f) === at).map((f) => entry(f, false))];
          return level.sort((a, b) => (a.is_dir !== b.is_dir ? (a.is_dir ? -1 : 1) : bytes(a.name, b.name)));
        },
        read_note({ relPath }) { return files.has(relPath) ? files.get(relPath) : fail("io: No such file or directory (os error 2)"); },
        create_note({ relPath, content }) {
          if (!relPath.toLowerCase().endsWith(".md")) return fail("仅支持创建 .md 笔记");
          if (exists(relPath)) return fail("文件已存在：" + relPath);
          addParents(relPath); files.set(relPath, content); return null;
        },
        mkdir_note({ relPath }) {
          if (exists(relPath)) return fail("路径已存在：" + relPath);
          dirs.add(relPath); addParents(relPath); return null;
        },
        delete_path({ relPath }) {
          if (!exists(relPath)) return fail("不存在：" + relPath);
          for (const f of [...files.keys()]) if (f === relPath || f.startsWith(relPath + "/")) files.delete(f);
          for (const d of [...dirs]) if (d === relPath || d.startsWith(relPath + "/")) dirs.delete(d);
          return null;
        },
        rename_path({ fromRel, toRel }) {
          if (!exists(fromRel)) return fail("不存在：" + fromRel);
          if (exists(toRel)) return fail("目标已存在：" + toRel);
          const move = (p) => (p === fromRel ? toRel : toRel + p.slice(fromRel.length));
          const below = (p) => p === fromRel || p.startsWith(fromRel + "/");
          for (const [f, t] of [...files]) if (below(f)) { files.delete(f); files.set(move(f), t); }
          for (const d of [...dirs]) if (below(d)) { dirs.delete(d); dirs.add(move(d)); }
          addParents(toRel); return null;
        },
        search_notes({ query }) {
          const q = query.toLowerCase();
          return [...files.keys()].filter((f) => f.toLowerCase().includes(q)).map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1) }));
        },
        repo_status() { return { branch: "main", ahead: 0, behind: 0, dirty: false, modified: 0, untracked: 0 }; },
        "plugin:dialog|message"() { return "Ok"; },
      };
      const calls = (window.__calls = []);
      window.__disk = { dirs, files };
      let next = 1;
      window.__QUORVEX__ = {
        invoke(cmd, args) {
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
          const run = commands[cmd];
          try { return Promise.resolve(run ? run(args ?? {}) : null); } catch (e) { return Promise.reject(String(e)); }
        },
        transformCallback() { return next++; },
        unregisterCallback() {},
      };
    })();`,
  };
}

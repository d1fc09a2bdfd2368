// Writes of notes and the tree's renames, moves and deletions take turns. A
// write sent while a rename of its note is on its way lands after the move
// and puts the note back at its old path, beside the moved one (a deleted
// note would come back the same way); a rename must not overtake a write of
// its note either. So each waits for the one before it to be answered, and a
// write looks its tab up only when its turn comes: a tab that moved meanwhile
// keeps its text unsaved, and the next save writes it at its new path.
// Turns are per repository folder: another folder's notes never wait behind
// a change still on its way in the one left, and a folder opened again still
// waits for its own.
import { useWorkspaceStore } from "./workspaceStore";

export function inTurn<T>(repo: string, run: () => Promise<T>): Promise<T> {
  const before = useWorkspaceStore.getState().turns[repo] ?? Promise.resolve();
  const turn = before.then(run);
  const end = turn.then(
    () => {},
    () => {},
  );
  useWorkspaceStore.setState((s) => ({ turns: { ...s.turns, [repo]: end } }));
  void end.then(() => {
    const { turns } = useWorkspaceStore.getState();
    if (turns[repo] !== end) return; // a later turn is waiting
    const rest = { ...turns };
    delete rest[repo];
    useWorkspaceStore.setState({ turns: rest });
  });
  return turn;
}

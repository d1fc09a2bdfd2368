// Writes of notes and the tree's renames, moves and deletions take turns. A
// write sent while a rename of its note is on its way lands after the move
// and puts the note back at its old path, beside the moved one (a deleted
// note would come back the same way); a rename must not overtake a write of
// its note either. So each waits for the one before it to be answered, and a
// write looks its tab up only when its turn comes: a tab that moved meanwhile
// keeps its text unsaved, and the next save writes it at its new path.
let last: Promise<unknown> = Promise.resolve();

export function inTurn<T>(run: () => Promise<T>): Promise<T> {
  const turn = last.then(run);
  last = turn.catch(() => {});
  return turn;
}

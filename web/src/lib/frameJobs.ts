// The work a key sets off, done once a frame and off the frame that paints
// the key: every job asked for before a frame runs in one task after that
// frame is painted, once however often it was asked for.
import { afterPaint } from "./afterPaint";

const jobs = new Set<() => void>();
let queued = false;

function runJobs() {
  queued = false;
  const due = [...jobs];
  jobs.clear();
  for (const job of due) job();
}

export function afterFramePainted(job: () => void): void {
  jobs.add(job);
  if (queued) return;
  queued = true;
  afterPaint(runJobs);
}

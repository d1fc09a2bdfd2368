// Types of the benchmarks' notes, for the tests that render them.
export function benchNote(lines?: number): string;
export function largeNote(bytes: number): string;
export function tableNote(rows: number): string;
export const PROBE: string;
export function median(xs: number[]): number;
export function pct(xs: number[], p: number): number;

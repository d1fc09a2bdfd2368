// KaTeX's font metrics table (per font and character code: depth, height,
// italic correction, skew, width) in a compact form: the build packs the
// table KaTeX's script carries into one string, and the script unpacks it as
// it starts. Every metric has at most five decimals, so an integer count of
// 1e-5 divided by 1e5 gives back the very same number; packing checks that
// unpacking gives the table back exactly.

export type FontMetrics = Record<string, Record<string, number[]>>;

// Printable ASCII but the quotes and the backslash, so the string needs no
// escapes: the first half ends a number, the second half carries on one.
const ALPHABET = [...Array(95).keys()]
  .map((i) => String.fromCharCode(32 + i))
  .filter((c) => !`"'\`\\`.includes(c))
  .join("");
const BASE = 45;
const DIGIT = new Uint8Array(128);
for (let i = 0; i < ALPHABET.length; i++) DIGIT[ALPHABET.charCodeAt(i)] = i;
const METRICS = 5;

function writeNumber(n: number, out: string[]): void {
  const digits = [n % BASE];
  for (let rest = Math.floor(n / BASE); rest > 0; rest = Math.floor(rest / BASE)) digits.push(rest % BASE);
  for (let i = digits.length - 1; i > 0; i--) out.push(ALPHABET[BASE + digits[i]]);
  out.push(ALPHABET[digits[0]]);
}

/** The table of `names` from the string `packFontMetrics` made. */
export function unpackFontMetrics(names: string[], packed: string): FontMetrics {
  let at = 0;
  const next = () => {
    let n = 0;
    for (;;) {
      const d = DIGIT[packed.charCodeAt(at++)];
      if (d < BASE) return n * BASE + d;
      n = n * BASE + d - BASE;
    }
  };
  const values: number[] = [];
  for (let count = next(); count > 0; count--) {
    const z = next();
    values.push((z % 2 ? -(z + 1) / 2 : z / 2) / 1e5);
  }
  const table: FontMetrics = {};
  for (const name of names) {
    const font: Record<string, number[]> = (table[name] = {});
    for (let count = next(), code = 0; count > 0; count--) {
      code += next();
      const metrics: number[] = [];
      for (let i = 0; i < METRICS; i++) metrics.push(values[next()]);
      font[code] = metrics;
    }
  }
  return table;
}

function sameTable(a: FontMetrics, b: FontMetrics): boolean {
  const same = (x: string[], y: string[]) => x.length === y.length && x.every((k, i) => k === y[i]);
  return (
    same(Object.keys(a), Object.keys(b)) &&
    Object.keys(a).every(
      (name) =>
        same(Object.keys(a[name]), Object.keys(b[name])) &&
        Object.keys(a[name]).every(
          (code) =>
            a[name][code].length === b[name][code].length &&
            a[name][code].every((v, i) => Object.is(v, b[name][code][i])),
        ),
    )
  );
}

/** The table as names and a string for `unpackFontMetrics`; throws when it cannot be given back exactly. */
export function packFontMetrics(table: FontMetrics): { names: string[]; packed: string } {
  const names = Object.keys(table);
  // The most frequent values get the shortest indices.
  const uses = new Map<number, number>();
  for (const name of names)
    for (const metrics of Object.values(table[name])) for (const v of metrics) uses.set(v, (uses.get(v) ?? 0) + 1);
  const values = [...uses.keys()].sort((x, y) => uses.get(y)! - uses.get(x)! || x - y);
  const index = new Map(values.map((v, i) => [v, i]));
  const out: string[] = [];
  writeNumber(values.length, out);
  for (const v of values) {
    const n = Math.round(v * 1e5);
    writeNumber(n < 0 ? -2 * n - 1 : 2 * n, out);
  }
  for (const name of names) {
    const codes = Object.keys(table[name]).sort((x, y) => Number(x) - Number(y));
    writeNumber(codes.length, out);
    let last = 0;
    for (const code of codes) {
      const metrics = table[name][code];
      if (String(Number(code)) !== code || metrics.length !== METRICS)
        throw new Error(`font metrics: ${name} ${code} is not a character code with ${METRICS} numbers`);
      writeNumber(Number(code) - last, out);
      last = Number(code);
      for (const v of metrics) writeNumber(index.get(v)!, out);
    }
  }
  const packed = out.join("");
  if (!sameTable(unpackFontMetrics(names, packed), table))
    throw new Error("font metrics: the packed table does not unpack to the same numbers");
  return { names, packed };
}

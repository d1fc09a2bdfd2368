// Markdown's named character references, decoded with the entity table the
// HTML parser already carries, so the preview's worker holds one such table
// instead of two (and a worker has no document for the DOM-based decoder).
import { decodeHTMLStrict } from "entities/decode";

/** The character(s) `&name;` stands for, or false when `name` is no entity. */
export function decodeNamedCharacterReference(name: string): string | false {
  // Only a name: the decoder would also take "#65" or "lt;gt".
  if (!/^[A-Za-z][A-Za-z0-9]*$/.test(name)) return false;
  const reference = `&${name};`;
  const decoded = decodeHTMLStrict(reference);
  return decoded === reference ? false : decoded;
}

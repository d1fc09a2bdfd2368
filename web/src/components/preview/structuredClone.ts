// Stands in for @ungap/structured-clone: its callers here pass no options.
export default function clone<T>(value: T): T {
  return structuredClone(value);
}

import { expect, it } from "vitest";
import { offsetToLineCol } from "./offsetToLineCol";

it.each([
  ["ab\ncd", 4, 2, 2],
  ["ab\ncd", 0, 1, 1],
  ["ab\ncd", -3, 1, 1],
  ["ab\ncd", 99, 2, 3],
  ["ab\n", 3, 2, 1],
  ["😀x", 3, 1, 4],
  ["", 5, 1, 1],
  // The editor shows CR LF and CR line ends as one "\n" each, and counts its offsets so.
  ["ab\r\ncd\r\nef", 6, 3, 1],
  ["ab\rcd\ref", 7, 3, 2],
  ["ab\r\ncd\r\n", 99, 3, 1],
])("offsetToLineCol(%j, %i) is line %i, column %i", (text, offset, line, col) => {
  expect(offsetToLineCol(text, offset)).toEqual({ line, col });
});

import { characterEntities } from "character-entities";
import { describe, expect, it } from "vitest";
import { decodeNamedCharacterReference } from "./characterReference";

describe("decodeNamedCharacterReference", () => {
  it("decodes every named reference as the HTML table does", () => {
    const names = Object.keys(characterEntities);
    expect(names.length).toBeGreaterThan(2000);
    const wrong = names.filter((name) => decodeNamedCharacterReference(name) !== characterEntities[name]);
    expect(wrong).toEqual([]);
  });

  it.each(["ampx", "notit", "AMP1", "", "amp;", "#123", "#x41", "lt;gt", "Amp", "zzzz"])(
    "refuses %j, which is no name in the table",
    (name) => {
      expect(Object.hasOwn(characterEntities, name)).toBe(false);
      expect(decodeNamedCharacterReference(name)).toBe(false);
    },
  );
});

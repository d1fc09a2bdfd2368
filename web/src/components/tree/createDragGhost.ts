// The picture a dragged row leaves under the pointer: a small card with the
// entry's icon and name, built off screen for the browser to photograph.
// The caller removes it once the drag has started.
import { FILE_TEXT_PATHS, FOLDER_PATHS } from "./treeIcons";
import type { TreeNode } from "./treeModel";

const SVG = "http://www.w3.org/2000/svg";

function icon(paths: string[], colour: string): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  for (const [k, v] of Object.entries({
    width: "14",
    height: "14",
    viewBox: "0 0 24 24",
    fill: "none",
    "stroke-width": "2",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
  }))
    svg.setAttribute(k, v);
  // A presentation attribute cannot hold var(); the style can.
  svg.style.stroke = colour;
  svg.style.flexShrink = "0";
  for (const d of paths) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

export function createDragGhost(node: TreeNode): HTMLElement {
  const box = document.createElement("div");
  Object.assign(box.style, {
    position: "fixed",
    top: "-1000px",
    left: "-1000px",
    display: "inline-flex",
    alignItems: "center",
    gap: "6px",
    padding: "4px 10px",
    borderRadius: "6px",
    fontSize: "12.5px",
    lineHeight: "16px",
    fontFamily: "ui-sans-serif, system-ui, -apple-system, sans-serif",
    color: "var(--color-fg, var(--color-text-primary))",
    background: "var(--color-bg-app)",
    border: "1px solid var(--color-border-subtle)",
    boxShadow: "0 6px 20px rgb(0 0 0 / 18%)",
    maxWidth: "240px",
    whiteSpace: "nowrap",
    overflow: "hidden",
    zIndex: "99999",
    pointerEvents: "none",
  } satisfies Partial<CSSStyleDeclaration>);
  box.append(
    node.type === "dir"
      ? icon(FOLDER_PATHS, "var(--color-primary, #6366f1)")
      : icon(FILE_TEXT_PATHS, "var(--color-text-muted, #6b7280)"),
  );
  const name = document.createElement("span");
  Object.assign(name.style, { overflow: "hidden", textOverflow: "ellipsis", minWidth: "0" });
  name.textContent = node.name;
  box.append(name);
  document.body.append(box);
  return box;
}

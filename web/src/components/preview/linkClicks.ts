// Link clicks inside the preview never navigate the web view: http, https,
// mailto and tel addresses go to the user's browser or mail or phone
// application through the shell's opener; an in-note anchor scrolls the
// preview to its target; anything else does nothing.
import { isDesktop, openUrl } from "../../bridge/desktop";

/** Schemes a link may open outside the page. */
export const OPENABLE_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

// Ids written by the pipeline carry the sanitiser's prefix, sometimes twice
// (footnotes); an anchor may name any of these forms.
const CLOBBER = "user-content-";

function scrollToAnchor(body: HTMLElement, fragment: string, reveal: (el: Element) => void) {
  let name: string;
  try {
    name = decodeURIComponent(fragment);
  } catch {
    name = fragment;
  }
  if (name === "") return;
  for (const id of [name, CLOBBER + name, CLOBBER + CLOBBER + name]) {
    const target = [...body.querySelectorAll<HTMLElement>("[id],[name]")].find(
      (el) => el.id === id || el.getAttribute("name") === id,
    );
    if (target) {
      // A block far from the view has no box to scroll to.
      reveal(target);
      target.scrollIntoView({ block: "start" });
      return;
    }
  }
}

export function handlePreviewClick(
  event: MouseEvent,
  body: HTMLElement,
  reveal: (el: Element) => void = () => {},
): void {
  const link = (event.target as Element | null)?.closest?.("a");
  if (!link || !body.contains(link)) return;
  event.preventDefault();
  const href = link.getAttribute("href");
  if (!href) return;
  if (href.startsWith("#")) {
    scrollToAnchor(body, href.slice(1), reveal);
    return;
  }
  // Only an address with its own scheme can leave the page; a relative one
  // would name the page's own files, which serve no notes.
  if (!/^[a-z][a-z0-9+.-]*:/i.test(href)) return;
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return;
  }
  if (!OPENABLE_SCHEMES.has(url.protocol) || !isDesktop()) return;
  openUrl(url.href).catch(() => {});
}

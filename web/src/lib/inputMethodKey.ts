// A key an input method is composing with belongs to it: Enter commits its
// text, Escape drops it, arrows and Tab choose a candidate. WebKit hands the
// key that ends a composition over with keyCode 229, at times after
// compositionend, so isComposing alone does not catch it.
export const isInputMethodKey = (e: KeyboardEvent): boolean => e.isComposing || e.keyCode === 229;

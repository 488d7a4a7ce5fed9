// Showing and hiding an element, the same way on every page: by its `hidden`
// attribute, which every page's style makes win over any display of its own.

export function setShown(element, shown) {
  element.hidden = !shown;
}

export function isShown(element) {
  return !element.hidden;
}

// Showing and hiding an element, the same way on every page: by its `hidden`
// attribute, with nothing in a page's style that gives a hidden element a
// display of its own. A display of none written in the markup itself gives
// way at the element's first showing.

export function setShown(element, shown) {
  element.hidden = !shown;
  if (shown && element.style.display === 'none') element.style.removeProperty('display');
}

export function isShown(element) {
  return !element.hidden && element.style.display !== 'none';
}

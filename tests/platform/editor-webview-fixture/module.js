// A module script from the page's own origin.
export const loaded = true;
window.moduleRan = loaded;

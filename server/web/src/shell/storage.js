// Preferences only: a refused or full storage must never break the page.

export const storage = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // The preference is lost for this run; nothing else depends on it.
    }
  },
};

// The editor's limits and defaults.

export const DEFAULT_LIKES = 30;
export const MAX_LIKES = 100000;
export const MAX_COMMENT = 80;
export const MAX_LABEL = 150;
export const MAX_GIFT_TILES = 150;
export const DEFAULT_VOLUME = 60;
export const SOUND_LIMIT = 2097152;
export const ICON_LIMIT = 1048576;
export const KEPT_ACTION_MEMBERS = ["sound", "soundVolume", "soundAsset", "overlayIcon"];
export const LOCAL_GIFT_PICTURE = /^\/api\/gifts\/[1-9][0-9]*\/image$/;

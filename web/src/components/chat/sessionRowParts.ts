// What a session row shares with its menus, kept apart so that the rows do not load the menus.

/** The look of a row's menu button, the plain one and the menu's own trigger alike. */
export const MENU_BUTTON = "rounded p-1 opacity-70 hover:bg-accent hover:text-accent-foreground hover:opacity-100";

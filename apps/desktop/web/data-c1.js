// Adds: BANKS
// Needs: none
/* Keeps subjects that an earlier data file already put into window.BANKS. */
window.BANKS=window.BANKS||{};

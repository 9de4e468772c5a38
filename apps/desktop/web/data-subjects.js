// Adds: BANKS
// Needs: none
/* Further built-in subjects by subject id: none are shipped. */
window.BANKS={};

// Adds: BANK
// Needs: none
/* The built-in question bank: empty, since every subject comes from generation, an import or the market. */
window.BANK={"chapters":[],"questions":[],"meta":{}};

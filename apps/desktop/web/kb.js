// Adds: KB
// Needs: none
/* The built-in learning material: empty; subjects merge theirs in at start. */
window.KB={"meta":{"title":"","source":"","subjects":[],"essayBy":{}},"plates":[],"kg":{},"cases":{"pred":[],"fill":[],"ai":[],"iot":[],"plate":{}},"rk":{"overview":{},"chapters":[],"caseTop":[],"casePlate":{},"caseSecArr":[],"essays":[],"plateName":{}}};

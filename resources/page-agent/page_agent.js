(function () {
  if (window.__vexaCDP) return true;
  window.__vexaCDP = {};
  return true;
})()

// Ends the watch the click witness started in this world and answers whether
// its element, or an element holding it, received the click and whether the
// page cancelled what the click does by default; null when nothing watched.
function clickWitnessReading() {
  const witness = window[Symbol.for('vexa.clickWitness')];
  if (!witness) return null;
  witness.stop();
  return {
    received: witness.received,
    by_container: witness.byContainer,
    cancelled: !!(witness.event && witness.event.defaultPrevented),
  };
}

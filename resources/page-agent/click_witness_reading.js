// Ends the watch the click witness started in this world and answers whether
// its element, or an element holding it, received the click, whether the
// page cancelled what the click does by default, and what took a click that
// reached neither; null when nothing watched.
function clickWitnessReading() {
  const witness = window[Symbol.for('vexa.clickWitness')];
  if (!witness) return null;
  witness.stop();
  const answer = {
    received: witness.received,
    by_container: witness.byContainer,
    cancelled: !!(witness.event && witness.event.defaultPrevented),
  };
  if (!witness.received && !witness.byContainer && witness.takenBy) answer.taken_by = witness.takenBy;
  return answer;
}

// Announcements for screen readers.

/** Says text once through the polite or the assertive ("alert") live region. */
function announce(text, urgency = "polite") {
  const region = $(urgency === "alert" ? "announce-alert" : "announce-polite");
  const other = $(urgency === "alert" ? "announce-polite" : "announce-alert");
  other.textContent = "";
  // The same text twice in a row is only read again after a change.
  if (region.textContent === text) region.textContent = "";
  region.textContent = text;
}

"""What several test modules share: the package's list of capabilities and
what follows from it."""

import hostcaps

# The capabilities beside the classic records, as the package lists them:
# each is a function of the package, a native entry of that name and a
# member of the report of that name.
CAPABILITIES = tuple(hostcaps._CAPABILITIES)
# The native entries beside the classic 64: the capabilities' and the
# report's (its JSON or text, the text of given facts, the field tables).
REPORT_ENTRIES = ("report", "report_text", "fields")
NATIVE_ENTRIES = CAPABILITIES + REPORT_ENTRIES
# The report's members: the classic display record and why it is missing,
# and one per capability.
REPORT_KEYS = frozenset(("display", "display_error") + CAPABILITIES)

"""The report's facts as metrics in the Prometheus text exposition format
(what node_exporter's textfile collector reads, and what ``hostcaps
--prometheus`` and ``hostcaps-report --prometheus`` write).

The metric families, their series and their help texts are the native
report's (src/core/report/metrics.cpp), made from the same facts as its JSON
document: this module only hands them over.
"""

from typing import Any, Mapping, Optional

from hostcaps import _hostcaps


def render(facts: Optional[Mapping[str, Any]] = None) -> str:
    """The metrics of facts in the JSON document's form (``hostcaps --json``
    prints it; any part of it: a fact that is missing or unknown gives no
    sample), or with None of the report's queries run now."""
    text: str = _hostcaps.report_metrics(None if facts is None else dict(facts))
    return text

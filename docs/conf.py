"""Sphinx configuration of hostcaps' documentation (MyST Markdown)."""

project = "hostcaps"
extensions = ["myst_parser"]
man_pages = [("man/hostcaps", "hostcaps", "what this machine can do", [], 1)]

"""Runs the command line when the package's directory is run as a script."""

import os
import sys

if __package__ in (None, ""):
    # Run by path: make the package importable from its parent directory.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from standin.cli import main  # noqa: E402

sys.exit(main())

#!/usr/bin/env bash
# Formats the C++ sources with the project's .clang-format.
cd "$(dirname "$0")/.." && git ls-files -co --exclude-standard '*.cc' '*.h' | xargs clang-format -i

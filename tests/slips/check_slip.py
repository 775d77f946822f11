#!/usr/bin/env python3
"""Checks that one slip in a source file does not compile, for the intended reason, and that the
same file without it compiles.

Usage: check_slip.py BUILD_ROOT SOURCE SLIP FRAGMENT [COMPILER_ARG...]

The source is compiled exactly as the build compiles it (its command in compile_commands.json,
so with the build's compiler, target and flags), once with -DSLIP and once without, plus any
COMPILER_ARGs. The slip must fail with exactly one error, and the compiler's output must contain
FRAGMENT; the twin must compile."""

import json
import os
import shlex
import subprocess
import sys

# Arguments that name an output of the build; the checks write nothing.
OUTPUT_OPTIONS_WITH_VALUE = {'-o', '-MF', '-MQ', '-MT'}
OUTPUT_OPTIONS = {'-MD', '-MMD'}


def build_command(build_root, source):
    with open(os.path.join(build_root, 'compile_commands.json')) as compdb:
        entries = json.load(compdb)
    wanted = os.path.realpath(source)
    for entry in entries:
        if os.path.realpath(os.path.join(entry['directory'], entry['file'])) == wanted:
            return entry['directory'], shlex.split(entry['command'])
    sys.exit(f'FAIL: {source} is not compiled by the build in {build_root}')


def without_outputs(command):
    kept = []
    skip_next = False
    for argument in command:
        if skip_next:
            skip_next = False
        elif argument in OUTPUT_OPTIONS_WITH_VALUE:
            skip_next = True
        elif argument not in OUTPUT_OPTIONS:
            kept.append(argument)
    # Plain, untranslated messages, whatever the build asked for.
    return kept + ['-o', os.devnull, '-fdiagnostics-color=never']


def compile_source(directory, command):
    done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True,
                          env=dict(os.environ, LC_ALL='C'))
    return done.returncode, done.stdout


def main():
    build_root, source, slip, fragment = sys.argv[1:5]
    extra = sys.argv[5:]
    directory, command = build_command(build_root, source)
    command = without_outputs(command) + extra

    status, output = compile_source(directory, command)
    if status != 0:
        sys.exit(f'FAIL: the twin without {slip} does not compile:\n{output}')

    status, output = compile_source(directory, command + ['-D' + slip])
    errors = [line for line in output.splitlines() if ' error: ' in line or 'error: ' == line[:7]]
    print(output)
    if status == 0:
        sys.exit(f'FAIL: {slip} compiles')
    if fragment not in output:
        sys.exit(f'FAIL: {slip} does not fail with "{fragment}"')
    if len(errors) != 1:
        sys.exit(f'FAIL: {slip} gives {len(errors)} errors, not the one intended')
    print(f'{slip} is refused with "{fragment}"; its twin compiles')


if __name__ == '__main__':
    main()

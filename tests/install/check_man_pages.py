#!/usr/bin/env python3
"""Checks the installed manuals as man finds them: every function that the library exports, and
every type its header defines, has a page name of its own that leads to the library's page, whose
NAME (and for a function SYNOPSIS) gives it, and every
command and exit status that vexlo-param's --help names is described by vexlo-param(1).

Usage: check_man_pages.py BUILD_ROOT MESON VERSION_SCRIPT WORK_DIR [TOOL]

The build is installed into WORK_DIR with DESTDIR; without TOOL only the library's pages are
checked."""

import os
import re
import shutil
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)
    print(f'FAIL: {message}')


def exported_functions(version_script):
    with open(version_script) as script:
        text = script.read()
    exported = text.split('global:')[1].split('local:')[0]
    return re.findall(r'^\s*([A-Za-z_]\w*)\s*;', exported, re.MULTILINE)


def header_types(version_script):
    """The type names that the public header beside the version script defines."""
    header = os.path.join(os.path.dirname(os.path.abspath(version_script)), '..', 'include',
                          'vexlo_utility.h')
    with open(header) as text:
        return re.findall(r'^\}\s*(Vexlo\w+);', text.read(), re.MULTILINE)


def check_types(manpath, types):
    for name in types:
        page = render(manpath, '3', name)
        if page is not None and name not in re.split(r'[,\s]+',
                                                     section_text(page, 'NAME').split(' - ')[0]):
            fail(f'man 3 {name} shows a page whose NAME does not list {name}')
    print(f'types with pages: {" ".join(types)}')


def install(build_root, meson, work):
    root = os.path.join(work, 'root')
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run([meson, 'install', '-C', build_root, '--no-rebuild', '--quiet',
                    '--destdir', root], check=True, stdout=subprocess.DEVNULL)
    for directory, _, files in os.walk(root):
        if 'vexlo_utility.3' in files and os.path.basename(directory) == 'man3':
            return os.path.dirname(directory)
    sys.exit(f'FAIL: no man3/vexlo_utility.3 installed under {root}')


def render(manpath, section, name):
    """The page as man shows it, as plain text without hyphenation, or None."""
    done = subprocess.run(['man', '-M', manpath, '-P', 'cat', section, name],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          env=dict(os.environ, LC_ALL='C', MANWIDTH='250', MANROFFOPT='-rHY=0'))
    if done.returncode != 0:
        fail(f'man {section} {name} finds no page: {done.stderr.strip()}')
        return None
    return re.sub(r'.\x08', '', done.stdout)


def section_text(page, heading):
    """The lines of one section of a rendered page: from its heading to the next heading."""
    match = re.search(rf'^{heading}\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)', page, re.MULTILINE | re.DOTALL)
    return match.group(1) if match else ''


def check_functions(manpath, functions):
    for function in functions:
        page = render(manpath, '3', function)
        if page is None:
            continue
        names = re.split(r'[,\s]+', section_text(page, 'NAME').split(' - ')[0])
        if function not in names:
            fail(f'man 3 {function} shows a page whose NAME does not list {function}')
        if not re.search(rf'\b{function}\s*\(', section_text(page, 'SYNOPSIS')):
            fail(f'man 3 {function} shows a page whose SYNOPSIS does not declare {function}')
    print(f'functions with pages: {" ".join(functions)}')


def tool_help(tool):
    done = subprocess.run([tool, '--help'], stdout=subprocess.PIPE, check=True,
                          universal_newlines=True)
    return done.stdout


def check_tool(manpath, tool):
    text = tool_help(tool)
    commands = re.findall(r'^(?:Usage:)?\s+vexlo-param ([a-z][\w-]*)', text, re.MULTILINE)
    exit_text = re.search(r'^Exit status:(.*?)(?:\n\n|\Z)', text, re.MULTILINE | re.DOTALL)
    statuses = re.findall(r'(?:^|[:;])\s*(\d+) ', exit_text.group(1)) if exit_text else []
    if not commands or not statuses:
        fail(f'--help names no commands or no exit statuses:\n{text}')
    page = render(manpath, '1', 'vexlo-param')
    if page is None:
        return
    described = section_text(page, 'COMMANDS')
    for command in commands:
        if not re.search(rf'^\s+{re.escape(command)}(\s|$)', described, re.MULTILINE):
            fail(f'vexlo-param(1) has no entry for the command {command} under COMMANDS')
        synopsis = section_text(page, 'SYNOPSIS')
        if not re.search(rf'vexlo-param {re.escape(command)}\b', synopsis):
            fail(f'vexlo-param(1) gives no synopsis of the command {command}')
    described = section_text(page, 'EXIT STATUS')
    for status in statuses:
        if not re.search(rf"^\s*\|?\s*{status}(\s|\|)", described, re.MULTILINE):
            fail(f'vexlo-param(1) does not describe exit status {status} under EXIT STATUS')
    print(f'commands with entries: {" ".join(commands)}; exit statuses: {" ".join(statuses)}')


def main():
    build_root, meson, version_script, work = sys.argv[1:5]
    tool = sys.argv[5] if len(sys.argv) > 5 else None
    manpath = install(build_root, meson, work)
    functions = exported_functions(version_script)
    if not functions:
        sys.exit(f'FAIL: {version_script} exports nothing')
    check_functions(manpath, functions)
    types = header_types(version_script)
    if not types:
        fail('the public header defines no Vexlo type')
    check_types(manpath, types)
    if tool:
        check_tool(manpath, tool)
    if failures:
        sys.exit(f'{len(failures)} failures')


if __name__ == '__main__':
    main()

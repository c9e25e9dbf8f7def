#!/usr/bin/env python3
"""Every link between the README and the pages of docs/ leads somewhere: to
a file of the tree, and, where it names a heading (`page.md#heading`), to a
heading of that page, as a Markdown viewer makes the heading's anchor.

    doc-links.py REPO

Prints each link that leads nowhere, with its file and line; exit code 1
when there is one."""
import os
import re
import sys

LINK = re.compile(r'\]\(([^)\s]+)\)')


def anchor(heading):
    """The anchor a viewer gives a heading: lower case, punctuation but "-"
    and "_" dropped, each blank a "-"."""
    text = re.sub(r'`', '', heading.strip().lower())
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def headings(path):
    found, fenced = set(), False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('```'):
                fenced = not fenced
            elif not fenced and re.match(r'#{1,6} ', line):
                found.add(anchor(line.lstrip('#')))
    return found


def main(repo):
    pages = [os.path.join(repo, 'README.md')]
    docs = os.path.join(repo, 'docs')
    pages += sorted(os.path.join(docs, p) for p in os.listdir(docs) if p.endswith('.md'))
    bad, count = 0, 0
    for page in pages:
        with open(page, encoding='utf-8') as f:
            lines = f.read().split('\n')
        fenced = False
        for number, line in enumerate(lines, 1):
            if line.startswith('```'):
                fenced = not fenced
            if fenced or line.startswith('    '):
                continue
            for target in LINK.findall(line):
                if re.match(r'[a-z]+:', target):
                    continue
                count += 1
                path, _, name = target.partition('#')
                file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                where = '%s:%d' % (os.path.relpath(page, repo), number)
                if not os.path.exists(file):
                    print('%s: %s leads to no file' % (where, target))
                    bad += 1
                elif name and (not file.endswith('.md') or name not in headings(file)):
                    print('%s: %s names no heading of %s' % (where, target, os.path.relpath(file, repo)))
                    bad += 1
    print('%d links of the README and docs/, %d leading nowhere' % (count, bad))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))

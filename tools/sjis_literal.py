#!/usr/bin/env python3
"""Print a console text as a C++ string literal of its Shift JIS bytes.

Usage: tools/sjis_literal.py 'text'   (C escapes such as \\n in the text are kept)

Every byte outside printable ASCII is written as a \\x escape, and the literal is
split after an escape that a hex digit follows, so that the escape cannot swallow it.
"""
import sys

def literal(text: str) -> str:
    text = text.encode('utf-8').decode('unicode_escape').encode('latin-1').decode('utf-8')
    out, prev_hex = [], False
    for b in text.encode('shift_jis'):
        ch = chr(b)
        if 0x20 <= b < 0x7f and ch not in '"\\':
            if prev_hex and ch in '0123456789abcdefABCDEF':
                out.append('" "')
            out.append(ch)
            prev_hex = False
        else:
            out.append({0x0a: '\\n', 0x1b: '\\x1b', 0x22: '\\"', 0x5c: '\\\\'}.get(b, '\\x%02x' % b))
            prev_hex = out[-1].startswith('\\x')
    return '"' + ''.join(out) + '"'

if __name__ == '__main__':
    for arg in sys.argv[1:]:
        print(literal(arg))

#!/usr/bin/python3
# Prints every live record of a .dbf table as "NAME<TAB>TEL" lines, read by
# python3-dbf, an implementation independent of the phone book's own.
# Usage: read_dbf.py FILE [CODEPAGE]    (CODEPAGE for files that name none)
import sys
import dbf

path = sys.argv[1]
codepage = sys.argv[2] if len(sys.argv) > 2 else 'cp1251'
table = dbf.Table(path, codepage=codepage)
table.open(mode=dbf.READ_ONLY)
out = sys.stdout.buffer
for record in table:
    if dbf.is_deleted(record):
        continue
    name = (record['name'] or '').rstrip(' ')
    tel = (record['tel'] or '').rstrip(' ')
    out.write(('%s\t%s\n' % (name, tel)).encode('utf-8'))
table.close()

#!/usr/bin/env python3
"""Checks the recompiler's opcode decoder for all 65,536 opcodes against
sh-elf-objdump and against the instruction the interpreter executes.
Usage: decoder_vs_objdump.py KIND_DUMP OBJDUMP"""
import re, struct, subprocess, sys, tempfile, os

kind_dump, objdump = sys.argv[1], sys.argv[2]
ours, translatable, interp_form = {}, {}, {}
for line in subprocess.run([kind_dump], check=True, capture_output=True, text=True).stdout.split('\n'):
    if line:
        op, name, flag, form = line.split(' ', 3)
        ours[int(op, 16)] = name
        translatable[int(op, 16)] = flag == 'T'
        interp_form[int(op, 16)] = form
assert len(ours) == 65536

with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, 'all.bin')
    with open(path, 'wb') as f:
        f.write(b''.join(struct.pack('>H', i) for i in range(65536)))
    text = subprocess.run([objdump, '-D', '-b', 'binary', '-m', 'sh4', '-EB', path], check=True,
                          capture_output=True, text=True).stdout

REG = r'r\d+'
def shape(o):
    o = o.strip()
    if re.fullmatch(REG, o): return 'r'
    if o.startswith('#'): return 'i'
    if re.fullmatch('@' + REG, o): return '@r'
    if re.fullmatch('@' + REG + r'\+', o): return '@r+'
    if re.fullmatch('@-' + REG, o): return '@-r'
    if re.fullmatch(r'@\(r0,' + REG + r'\)', o): return '@(r0,r)'
    if re.fullmatch(r'@\(\d+,' + REG + r'\)', o): return '@(d,r)'
    if re.fullmatch(r'@\(\d+,gbr\)', o): return '@(d,gbr)'
    if re.fullmatch(r'0x[0-9a-f]+', o): return 'pc'
    return o

def mov_kind(size, ops):
    s, d = shape(ops[0]), shape(ops[1])
    if size == '':
        return 'MOVI' if s == 'i' else 'MOV'
    store = d.startswith('@')
    mem = d if store else s
    suffix = {'@r': '', '@-r': 'M', '@r+': 'P', '@(r0,r)': '0', '@(d,r)': '4', '@(d,gbr)': 'G', 'pc': 'I'}[mem]
    if suffix == 'I':
        return 'MOV' + size + 'I'
    if suffix == 'M': return 'MOV' + size + 'M'
    if suffix == 'P': return 'MOV' + size + 'P'
    return 'MOV' + size + ('S' if store else 'L') + suffix

CTRL = {'sr': 'SR', 'gbr': 'GBR', 'vbr': 'VBR', 'ssr': 'SSR', 'spc': 'SPC', 'sgr': 'SGR', 'dbr': 'DBR'}
SYS = {'mach': 'MACH', 'macl': 'MACL', 'pr': 'PR', 'fpul': 'FPUL', 'fpscr': 'FPSCR'}
def reg_name(o, table):
    return 'RBANK' if o.endswith('_bank') else table[o]

PLAIN = {
    'addc': 'ADDC', 'addv': 'ADDV', 'and.b': 'ANDM', 'bf': 'BF', 'bf.s': 'BFS', 'bra': 'BRA', 'braf': 'BRAF',
    'bsr': 'BSR', 'bsrf': 'BSRF', 'bt': 'BT', 'bt.s': 'BTS', 'clrmac': 'CLRMAC', 'clrs': 'CLRS', 'clrt': 'CLRT',
    'cmp/ge': 'CMPGE', 'cmp/gt': 'CMPGT', 'cmp/hi': 'CMPHI', 'cmp/hs': 'CMPHS', 'cmp/pl': 'CMPPL',
    'cmp/pz': 'CMPPZ', 'cmp/str': 'CMPSTR', 'div0s': 'DIV0S', 'div0u': 'DIV0U', 'div1': 'DIV1',
    'dmuls.l': 'DMULS', 'dmulu.l': 'DMULU', 'dt': 'DT', 'exts.b': 'EXTSB', 'exts.w': 'EXTSW', 'extu.b': 'EXTUB',
    'extu.w': 'EXTUW', 'fabs': 'FABS', 'fadd': 'FADD', 'fcmp/eq': 'FCMP_EQ', 'fcmp/gt': 'FCMP_GT',
    'fcnvds': 'FCNVDS', 'fcnvsd': 'FCNVSD', 'fdiv': 'FDIV', 'fipr': 'FIPR', 'fldi0': 'FLDI0', 'fldi1': 'FLDI1',
    'flds': 'FLDS', 'float': 'FLOAT', 'fmac': 'FMAC', 'fmul': 'FMUL', 'fneg': 'FNEG', 'frchg': 'FRCHG',
    'fschg': 'FSCHG', 'fsqrt': 'FSQRT', 'fsrra': 'FSRRA', 'fsca': 'FSSCA', 'fsts': 'FSTS', 'fsub': 'FSUB',
    'ftrc': 'FTRC', 'ftrv': 'FTRV', 'jmp': 'JMP', 'jsr': 'JSR', 'ldtlb': 'LDTLB', 'mac.l': 'MAC_L',
    'mac.w': 'MAC_W', 'mova': 'MOVA', 'movca.l': 'MOVCAL', 'movt': 'MOVT', 'mul.l': 'MULL', 'muls.w': 'MULS',
    'mulu.w': 'MULU', 'neg': 'NEG', 'negc': 'NEGC', 'nop': 'NOP', 'not': 'NOT', 'ocbi': 'TODO', 'ocbp': 'TODO',
    'ocbwb': 'TODO', 'or.b': 'ORM', 'pref': 'PREFM', 'rotcl': 'ROTCL', 'rotcr': 'ROTCR', 'rotl': 'ROTL',
    'rotr': 'ROTR', 'rte': 'RTE', 'rts': 'RTS', 'sets': 'SETS', 'sett': 'SETT', 'shad': 'SHAD', 'shal': 'SHAL',
    'shar': 'SHAR', 'shld': 'SHLD', 'shll': 'SHLL', 'shll16': 'SHLL16', 'shll2': 'SHLL2', 'shll8': 'SHLL8',
    'shlr': 'SHLR', 'shlr16': 'SHLR16', 'shlr2': 'SHLR2', 'shlr8': 'SHLR8', 'sleep': 'SLEEP', 'sub': 'SUB',
    'subc': 'SUBC', 'subv': 'SUBV', 'swap.b': 'SWAPB', 'swap.w': 'SWAPW', 'tas.b': 'TAS', 'trapa': 'TRAPA',
    'tst.b': 'TSTM', 'xor.b': 'XORM', 'xtrct': 'XTRCT', 'cmp/eq': None, 'add': None, 'and': None, 'or': None,
    'xor': None, 'tst': None,
}
IMM_FORMS = {'add': ('ADD', 'ADDI'), 'and': ('AND', 'ANDI'), 'or': ('OR', 'ORI'), 'xor': ('XOR', 'XORI'),
             'tst': ('TST', 'TSTI'), 'cmp/eq': ('CMPEQ', 'CMPIM')}

def fmov_kind(ops):
    s, d = shape(ops[0]), shape(ops[1])
    return {'@r': 'FMOVMRFR', '@r+': 'FMOVMRIFR', '@(r0,r)': 'FMOVS0FR'}.get(s) or \
        {'@r': 'FMOVFRMR', '@-r': 'FMOVFRMDR', '@(r0,r)': 'FMOVFRS0'}.get(d) or 'FMOVFR'

def theirs_kind(mn, ops):
    if mn in ('mov', 'mov.b', 'mov.w', 'mov.l'):
        return mov_kind({'mov': '', 'mov.b': 'B', 'mov.w': 'W', 'mov.l': 'L'}[mn], ops)
    if mn in ('fmov', 'fmov.s', 'fmov.d'):
        return fmov_kind(ops)
    if mn in IMM_FORMS:
        return IMM_FORMS[mn][1 if ops[0].startswith('#') else 0]
    if mn == 'ldc': return 'LDC' + reg_name(ops[1], CTRL)
    if mn == 'ldc.l': return 'LDCM' + reg_name(ops[1], CTRL)
    if mn == 'stc': return 'STC' + reg_name(ops[0], CTRL)
    if mn == 'stc.l': return 'STCM' + reg_name(ops[0], CTRL)
    if mn == 'lds': return 'LDS' + SYS[ops[1]]
    if mn == 'lds.l': return 'LDSM' + SYS[ops[1]]
    if mn == 'sts': return 'STS' + SYS[ops[0]]
    if mn == 'sts.l': return 'STSM' + SYS[ops[0]]
    if mn in PLAIN and PLAIN[mn]: return PLAIN[mn]
    raise KeyError(mn)

theirs = {}
for line in text.split('\n'):
    m = re.match(r'\s*([0-9a-f]+):\t([0-9a-f]{2}) ([0-9a-f]{2})\s+\t(\S+)\s*(.*)$', line)
    if not m:
        continue
    op = int(m.group(2) + m.group(3), 16)
    mn = m.group(4)
    args = m.group(5).split('!')[0].strip()
    if mn == '.word':
        theirs[op] = None
        continue
    ops = [a for a in re.split(r',(?![^(]*\))', args) if a] if args else []
    theirs[op] = theirs_kind(mn, ops)
assert len(theirs) == 65536, len(theirs)

NO_OPERAND = {'CLRT', 'SETT', 'CLRMAC', 'NOP', 'RTS', 'DIV0U', 'SLEEP', 'RTE', 'CLRS', 'SETS', 'LDTLB'}

def alias_forms(op, mine):
    """Opcodes that differ from op only in bits this decoder deliberately
    ignores: bits 6-7 in groups 0 and 4, and bits 8-11 of the forms without a
    register operand."""
    top = op >> 12
    if top not in (0x0, 0x4):
        return []
    forms = [op ^ x for x in (0x40, 0x80, 0xC0)]
    if mine in NO_OPERAND:
        forms += [(op & 0xF0FF) ^ x for x in (0, 0x40, 0x80, 0xC0)]
    return [f for f in forms if f != op]

def deliberate(op, mine, ref):
    # The processor has no load of SGR: those encodings are undefined here.
    if ref in ('LDCSGR', 'LDCMSGR') and mine == 'ILLEGAL':
        return True
    # The conversions are decoded by bits 4-7 alone, odd register numbers included.
    if ref is None and mine in ('FCNVSD', 'FCNVDS') and (op >> 8) & 1:
        return True
    return False

bad = []
aliases = 0
for op in range(65536):
    mine, ref = ours[op], theirs[op]
    if mine == ref:
        continue
    if ref is None:
        # Encodings the reference leaves undefined: either this decoder leaves
        # them too (ILLEGAL or the dbreak placeholder), or it decodes them as
        # the form with its ignored bits cleared.
        if mine in ('ILLEGAL', 'dbreak'):
            continue
        if any(theirs[f] == mine for f in alias_forms(op, mine)):
            aliases += 1
            continue
    if deliberate(op, mine, ref):
        continue
    bad.append('%04X ours %s objdump %s' % (op, mine, ref))

print('aliases accepted: %d' % aliases)
if bad:
    print('%d opcodes differ, first ones:' % len(bad))
    print('\n'.join(bad[:40]))
    sys.exit(1)
print('all 65536 opcodes agree with the disassembler')

# Against the interpreter: a kind with a template must be the very instruction
# the interpreter executes; an opcode left to the interpreter must at least
# agree on whether it changes the flow of control, since the code walk goes on
# past it.
FLOW = {'BT', 'BF', 'BTS', 'BFS', 'BRA', 'BSR', 'BRAF', 'BSRF', 'JMP', 'JSR', 'RTS', 'RTE', 'TRAPA', 'SLEEP'}

def interp_kind(form):
    if form == '(none)':
        return None
    f = form.replace('{n}', '1').replace('{m}', '2').replace('{b}', '3').replace('{vn}', '4').replace('{vm}', '0')
    mn, _, args = f.partition(' ')
    args = args.replace('@(#,', '@(4,')
    if args.startswith('#,'):
        # pc-relative for the loads and MOVA, an immediate otherwise
        args = ('0x100' if mn in ('mov.w', 'mov.l', 'mova') else '#4') + args[1:]
    ops = [a for a in re.split(r',(?![^(]*\))', args) if a] if args else []
    ops = ['0x100' if o == '#' else o for o in ops]
    return theirs_kind(mn, ops)

bad = []
for op in range(65536):
    mine, ik = ours[op], interp_kind(interp_form[op])
    if translatable[op]:
        ok = ik == mine
    elif mine in FLOW:
        ok = ik == mine
    else:
        ok = ik not in FLOW
    if not ok:
        bad.append('%04X ours %s interpreter %s (%s)' % (op, mine, ik, interp_form[op]))
if bad:
    print('%d opcodes differ from the interpreter, first ones:' % len(bad))
    print('\n'.join(bad[:40]))
    sys.exit(1)
print('all 65536 opcodes agree with the interpreter')

! Every ALU, compare, shift, multiply and division-step instruction over all
! pairs of eight operand values, with the T bit clear and set.
	.include "results.inc"

	.macro OP2 insn
	mov	r8, r1
	mov	r9, r2
	\insn	r2, r1
	RES	r1
	RSR
	.endm
	.macro OP2T insn
	clrt
	OP2	\insn
	sett
	OP2	\insn
	.endm
	.macro OP1 insn
	mov	r8, r1
	\insn	r1
	RES	r1
	RSR
	.endm
	.macro OP1T insn
	clrt
	OP1	\insn
	sett
	OP1	\insn
	.endm
	.macro MUL insn
	mov	r8, r1
	mov	r9, r2
	\insn	r2, r1
	RMAC
	.endm

	.section .text.start
	.global _start
_start:
	mov.l	.Lres, r14
	mov.l	.Lstack, r15
	mova	.Ltab, r0
	mov	r0, r12
	mov	#0, r10
.Louter:
	mov	#0, r11
.Linner:
	mov	r10, r0
	mov.l	@(r0,r12), r8
	mov	r11, r0
	mov.l	@(r0,r12), r9
	bsr	ops
	nop
	add	#4, r11
	mov	#32, r0
	cmp/eq	r0, r11
	bf	.Linner
	add	#4, r10
	cmp/eq	r0, r10
	bf	.Louter
.Ldone:
	sleep
	bra	.Ldone
	nop

	.align 2
.Lres:	.long	0x8C010000
.Lstack:	.long	0x8C0F0000
.Ltab:	.long	0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678, 0xFFFF8001, 0xFFFFFFE0

ops:
	sts.l	pr, @-r15
	OP2T	add
	OP2T	addc
	OP2T	addv
	OP2T	sub
	OP2T	subc
	OP2T	subv
	OP2	and
	OP2	or
	OP2	xor
	OP2	tst
	OP2	cmp/eq
	OP2	cmp/ge
	OP2	cmp/gt
	OP2	cmp/hi
	OP2	cmp/hs
	OP2	cmp/str
	OP2T	neg
	OP2T	negc
	OP2	not
	OP2	extu.b
	OP2	extu.w
	OP2	exts.b
	OP2	exts.w
	OP2	swap.b
	OP2	swap.w
	OP2	xtrct
	OP2	shad
	OP2	shld
	OP2T	div0s
	MUL	mul.l
	MUL	muls.w
	MUL	mulu.w
	MUL	dmuls.l
	MUL	dmulu.l
	OP1T	shll
	OP1T	shlr
	OP1T	shal
	OP1T	shar
	OP1T	rotl
	OP1T	rotr
	OP1T	rotcl
	OP1T	rotcr
	OP1	shll2
	OP1	shll8
	OP1	shll16
	OP1	shlr2
	OP1	shlr8
	OP1	shlr16
	OP1	dt
	OP1	cmp/pl
	OP1	cmp/pz
	OP1T	movt
	! immediate forms on r0
	mov	r8, r0
	and	#0x5A, r0
	RES	r0
	mov	r8, r0
	or	#0xA5, r0
	RES	r0
	mov	r8, r0
	xor	#0x3C, r0
	RES	r0
	mov	r8, r0
	tst	#0x81, r0
	RSR
	mov	r8, r0
	cmp/eq	#-1, r0
	RSR
	mov	r8, r1
	add	#-128, r1
	RES	r1
	! four division steps after each set-up, signed and unsigned
	mov	r8, r1
	mov	r9, r2
	div0s	r2, r1
	div1	r2, r1
	rotcl	r3
	div1	r2, r1
	rotcl	r3
	div1	r2, r1
	div1	r2, r1
	RES	r1
	RSR
	div0u
	mov	r8, r1
	shlr16	r2
	div1	r2, r1
	div1	r2, r1
	rotcl	r1
	div1	r2, r1
	RES	r1
	RSR
	! multiply-accumulate on the table, without and with saturation
	clrs
	bsr	macs
	nop
	sets
	bsr	macs
	nop
	clrs
	clrmac
	lds.l	@r15+, pr
	rts
	nop

macs:
	mov	r12, r4
	add	r10, r4
	mov	r12, r5
	add	r11, r5
	lds	r8, mach
	lds	r9, macl
	mac.w	@r4+, @r5+
	RMAC
	mac.w	@r4+, @r4+
	RMAC
	RES	r4
	mov	r12, r4
	add	r10, r4
	mov	r12, r5
	add	r11, r5
	lds	r9, mach
	lds	r8, macl
	mac.l	@r4+, @r5+
	RMAC
	RES	r5
	rts
	nop

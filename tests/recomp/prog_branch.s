! Branches of every kind, delay slots, calls and returns, loops, and the
! forms that stay with the interpreter (a branch in a delay slot).
	.include "results.inc"
	.section .text.start
	.global _start
_start:
	mov.l	.Lres, r14
	mov.l	.Lstack, r15
	mov	#20, r9
.Lloop:
	mov	r9, r0
	and	#3, r0
	cmp/eq	#1, r0
	bt	.Lone
	cmp/eq	#2, r0
	bt/s	.Ltwo
	add	#10, r0
	cmp/eq	#13, r0
	bf/s	.Lnot3
	add	#1, r0
	bsr	sub_a
	mov	r9, r4
	bra	.Lnext
	nop
.Lone:
	mova	.Ltable, r0
	mov	r9, r1
	shll2	r1
	mov	#0x1C, r3
	and	r3, r1
	mov.l	.Ljsr_target, r2
	jsr	@r2
	mov	r1, r4
	bra	.Lnext
	nop
.Ltwo:
	RES	r0
	mov.l	.Lbraf_off, r3
	braf	r3
	mov	#7, r5
.Lbraf_from:
	nop
	nop
.Lbraf_to:
	RES	r5
	bra	.Lnext
	mova	.Ltable, r0
.Lnot3:
	RES	r0
	mov.l	.Lbsrf_off, r3
	bsrf	r3
	nop
.Lbsrf_from:
	RES	r4
.Lnext:
	RES	r0
	dt	r9
	bf	.Lloop
	! a delayed branch whose slot is another branch
	bra	.Lfirst
	bra	.Lsecond
	mov	#1, r6
.Lfirst:
	mov	#2, r6
	RES	r6
.Lsecond:
	mov	#3, r8
	RES	r6
	RES	r8
	! delay slots that only the interpreter can run
	bsr	sub_c
	stc	spc, r6
	RES	r6
	RES	r5
	bra	.Lafter_c
	stc	r1_bank, r7
	nop
.Lafter_c:
	RES	r7
	sett
	bt/s	.Lafter_d
	stc	ssr, r6
	nop
.Lafter_d:
	RES	r6
	! jmp through a register, with a mova in the slot (relative to the target)
	mov.l	.Ljmp_target, r2
	jmp	@r2
	mova	.Ltable, r0
	.align 2
.Ljmp_back:
	RES	r0
.Ldone:
	sleep
	bra	.Ldone
	nop

	.align 2
.Lres:	.long	0x8C010000
.Lstack:	.long	0x8C0F0000
.Ljsr_target:	.long	sub_b
.Ljmp_target:	.long	sub_jmp
.Lbraf_off:	.long	.Lbraf_to - .Lbraf_from
.Lbsrf_off:	.long	sub_a - .Lbsrf_from
.Ltable:	.long	1, 2, 3, 4, 5, 6, 7, 8

sub_a:
	sts	pr, r1
	RES	r1
	mov	r4, r0
	shll	r0
	rts
	mov	r0, r4

sub_c:
	rts
	stc	ssr, r5

sub_b:
	sts.l	pr, @-r15
	mov.l	@(r0,r4), r1
	RES	r1
	bsr	sub_a
	nop
	lds.l	@r15+, pr
	rts
	nop

sub_jmp:
	RES	r0
	mov.l	.Lback, r1
	jmp	@r1
	nop
	.align 2
.Lback:	.long	.Ljmp_back

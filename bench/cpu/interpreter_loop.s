! A busy loop of the kind game code spends its time in: loads and stores
! through pointers, ALU work, compares and conditional and delayed branches.
	.section .text.start,"ax"
	.global _start
_start:
	mov.l	src,r4
	mov.l	dst,r5
	mov	#0,r6
outer:
	mov	#64,r7
1:	mov.l	@r4+,r0
	add	r0,r6
	xor	r6,r0
	shll2	r0
	mov.l	r0,@r5
	add	#4,r5
	mov.w	@r4,r1
	extu.w	r1,r1
	cmp/hi	r1,r6
	bf	2f
	sub	r1,r6
2:	dt	r7
	bf	1b
	mov.l	src,r4
	bra	outer
	mov.l	dst,r5
	.align	2
src:	.long	0x8C000000
dst:	.long	0x8C010000

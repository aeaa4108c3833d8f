! Timer channel 0 with its underflow interrupt: the test puts the constant in
! r4 and the TCR value (prescaler and UNIE) in r5; the handler counts
! underflows at 0xA0100000 and acknowledges each by clearing UNF.
	.section .text.start,"ax"
	.global _start
_start:
	mov.l	vbase,r0
	ldc	r0,vbr
	mov.l	ipra,r1
	mov.w	ipra_val,r0
	mov.w	r0,@r1		! TUNI0 at level 5
	mov.l	tcor0,r1
	mov.l	r4,@r1
	mov.l	tcnt0,r1
	mov.l	r4,@r1
	mov.l	tcr0,r1
	mov.w	r5,@r1
	mov.l	tstr,r1
	mov	#1,r0
	mov.b	r0,@r1		! start channel 0
	mov.l	sr_open,r0
	ldc	r0,sr
idle:
	bra	idle
	add	#1,r6

	.align	2
vbase:	.long	vectors
ipra:	.long	0xFFFFFEE2
tcor0:	.long	0xFFFFFE94
tcnt0:	.long	0xFFFFFE98
tcr0:	.long	0xFFFFFE9C
tstr:	.long	0xFFFFFE92
sr_open: .long	0x40000000
ipra_val: .word	0x5000

	.align	4
vectors:
	.skip	0x600
	mov.l	count_p2,r1
	mov.l	@r1,r0
	add	#1,r0
	mov.l	r0,@r1
	mov.l	tcr0_2,r1
	mov.w	@r1,r0
	mov.w	unf_off2,r2
	and	r2,r0
	mov.w	r0,@r1		! acknowledge: UNF cleared, the request withdrawn
	rte
	nop
	.align	2
count_p2: .long	0xA0100000	! underflow count
tcr0_2:	.long	0xFFFFFE9C
unf_off2: .word	0xFEFF

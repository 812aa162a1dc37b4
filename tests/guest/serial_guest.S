# A boot sector that stands in for a guest OS on the serial console and the ACPI power button:
# it prints a line on COM1, echoes what the console sends, and powers the machine off when the
# power button is pressed (q35's ICH9 power management, its base read from the LPC bridge).
# Assembled with --defsym IGNORE_ACPI=1, it takes no notice of the power button, as a guest
# that hangs would.
.code16
.globl _start
_start:
  cli
  xor %ax, %ax
  mov %ax, %ds
  mov %ax, %ss
  mov $0x7c00, %sp
  mov $0x8000f840, %eax       # PCI 00:1f.0, register 0x40: PMBASE
  mov $0xcf8, %dx
  out %eax, %dx
  mov $0xcfc, %dx
  in %dx, %eax
  and $0xff80, %ax
  mov %ax, %bx
.ifndef IGNORE_ACPI
  mov %bx, %dx                # PM1_EN, base + 2: the power button's event
  add $2, %dx
  mov $0x0100, %ax
  out %ax, %dx
.endif
  mov $up, %si
  call print
poll:
  mov %bx, %dx                # PM1_STS: the power button pressed?
  in %dx, %ax
  test $0x0100, %ax
  jnz off
  mov $0x3fd, %dx             # COM1's line status: a byte from the console?
  in %dx, %al
  test $1, %al
  jz poll
  mov $0x3f8, %dx
  in %dx, %al
  out %al, %dx
  jmp poll
off:
  mov $down, %si
  call print
  mov %bx, %dx                # PM1_CNT, base + 4: sleep type 0 (soft off), sleep enable
  add $4, %dx
  mov $0x2000, %ax
  out %ax, %dx
halt:
  hlt
  jmp halt
print:
  lodsb
  test %al, %al
  jz 1f
  mov $0x3f8, %dx
  out %al, %dx
  jmp print
1:
  ret
up:
  .asciz "korvel test guest: up\r\n"
down:
  .asciz "korvel test guest: power button, powering off\r\n"
  .org 510
  .byte 0x55, 0xaa

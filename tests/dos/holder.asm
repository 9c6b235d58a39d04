; A node of the door for the tests of the tools beside it, a .COM program:
; started as HOLDER FILE, it opens FILE through INT 21h (read/write, deny
; none, as the door opens its files), creates HELD.TXT in the current
; folder to say so, then keeps FILE open until a file GO.TXT appears there,
; closes FILE and ends with 0; 2 when FILE cannot be opened, 3 when the
; command line names no FILE.
        cpu 8086
        org 100h

        jmp start
%include "node_common.inc"

start:
        first_argument
        mov dx, si
        mov ax, 3D42h           ; open, read/write, deny none
        int 21h
        jc cannot
        mov [handle], ax
        mov ah, 3Ch             ; create HELD.TXT
        xor cx, cx
        mov dx, held_name
        int 21h
        jc cannot
        mov bx, ax
        mov ah, 3Eh
        int 21h
        call wait_for_go
        mov bx, [handle]
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
cannot:
        mov ax, 4C02h
        int 21h
no_file:
        mov ax, 4C03h
        int 21h

held_name db 'HELD.TXT', 0
handle    dw 0

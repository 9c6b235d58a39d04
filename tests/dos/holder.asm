; A node of the door for the tests of the tools beside it, a .COM program:
; started as HOLDER FILE, it opens FILE through INT 21h (read/write, deny
; none, as the door opens its files), creates HELD.TXT in the current
; folder to say so, then keeps FILE open until a file GO.TXT appears there,
; closes FILE and ends with 0; 2 when FILE cannot be opened, 3 when the
; command line names no FILE.
        cpu 8086
        org 100h

start:
        mov si, 81h
        mov bl, [80h]
        xor bh, bh
        mov byte [si+bx], 0
.blanks:
        cmp byte [si], ' '
        jne .named
        inc si
        jmp .blanks
.named:
        cmp byte [si], 0
        je no_file
        mov dx, si
.word:
        cmp byte [si], ' '
        je .ended
        cmp byte [si], 0
        je .ended
        cmp byte [si], 13
        je .ended
        inc si
        jmp .word
.ended:
        mov byte [si], 0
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
.wait:
        mov ax, 3D00h           ; GO.TXT there yet?
        mov dx, go_name
        int 21h
        jnc .go
        mov ah, 2Ch             ; a moment's pause: until the hundredths change
        int 21h
        mov bl, dl
.tick:
        mov ah, 2Ch
        int 21h
        cmp dl, bl
        je .tick
        jmp .wait
.go:
        mov bx, ax
        mov ah, 3Eh
        int 21h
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
go_name   db 'GO.TXT', 0
handle    dw 0

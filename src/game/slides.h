#pragma once
// The slide chain from the lobby to the critter room.

void FunSlide();
void UpSlide();
void DownSlide();
void TopSlide();
void BottomSlide();
void CritterRoom();

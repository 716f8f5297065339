// The native methods of com.tav.android.app.camera.plugin.TavCameraEffectLib.
#pragma once

#include <jni.h>

extern "C" {
// C linkage and these exact names let the VM find the functions by symbol; renaming the Java
// package, class or method means renaming here.
JNIEXPORT jint JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_init(JNIEnv*, jobject, jboolean);
JNIEXPORT void JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_initExternalEffectResources(JNIEnv*, jobject, jint);
JNIEXPORT void JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_initExternalEffects(JNIEnv*, jobject, jint, jstring, jstring);
JNIEXPORT void JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_deinit(JNIEnv*, jobject);
// The ints are type, spare, width and height; the array needs at least width * height elements.
JNIEXPORT void JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_addTexture(JNIEnv*, jobject, jint, jint, jint, jint, jintArray);
JNIEXPORT void JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_setCurrentEffect(JNIEnv*, jobject, jint);
// The arrays are matrix, rectangle and texture coordinates, with at least 16, 4 and 8 floats.
JNIEXPORT void JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_drawTexture(JNIEnv*, jobject, jfloatArray, jint, jfloatArray, jfloatArray, jfloat);
JNIEXPORT void JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_setSize(JNIEnv*, jobject, jfloat, jfloat);
}
